#pragma once
// The constraint kinds' services, answered by the kind descriptions: the scene's kind questions
// and the solver's traces and checks, for an application's AppSeams.

class CnsTraceServices;
class ConstraintServices;

ConstraintServices& ConstraintKindServices();
CnsTraceServices& ConstraintTraceServices();
// Test hook: scenes without seams of their own get these answers too.
void InstallConstraintServices();
