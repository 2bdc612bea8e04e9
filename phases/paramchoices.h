#pragma once
// The entries of a choice list's text (control type 12): entries separated by "|"; an entry
// "<number>=<label>" whose first character is a digit or "-" sets its value, any other takes
// the previous value plus one, and the first without a value is 0.

#include <string>
#include <vector>

struct ParamChoice {
    int value = 0;
    std::string label;
};

std::vector<ParamChoice> ParseParamChoices(const char* text);
