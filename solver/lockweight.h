#pragma once
// Lock weights given in decibels: 60 is a factor of 1, every 20 more ten times as much, and 0
// switches the lock off.

class Scene;

double DbToWeight(double x);

// A one-component keyed channel of a node read at n frames, each value through DbToWeight
// when flags bit 0 is set: how a phase that answers from the scene reads its channels.
void ReadChannelValues(const Scene& scene, double* out, const int* frames, int n, int flags, int table, int row,
                       int attribute);
