#pragma once
// Lock weights given in decibels: 60 is a factor of 1, every 20 more ten times as much, and 0
// switches the lock off.

double DbToWeight(double x);
