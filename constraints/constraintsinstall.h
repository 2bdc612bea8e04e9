#pragma once
// Installs the constraint kinds' services for the process: the scene's kind questions and
// the solver's traces and validation go to the kind descriptions from then on.
void InstallConstraintServices();
