/*
 * Gives the length of a lens kind's advanced coefficient table and the starting value of each
 * entry, with 0 for kinds that have no table.
 */
#include "Main/lens/lenskind.h"

int LensKindCoefCount(int kind) {
    switch (kind) {
        case 2:
        case 6:
        case 9:
        case 10:
        case 11:
        case 12:
            return 8;
        case 3:
        case 7:
            return 23;
        case 4:
            return 7;
        case 5:
        case 8:
            return 14;
        default:
            return 0;
    }
}

// The index is not checked against the count: kind 3 gives 1.0 for i = 20 and 0.0 for i = 30.
double LensKindCoefDefault(int kind, int i) {
    switch (kind) {
        case 3:
        case 7:
            return (i == 20 || i == 21) ? 1.0 : 0.0;  // HSCL, VSCL
        case 4:
            return (i == 3 || i == 4) ? 1.0 : 0.0;  // Eccentricity, VScale
        case 5:
        case 8:
            return (i == 11 || i == 12) ? 1.0 : 0.0;  // HSCL, VSCL
        case 9:
        case 10:
        case 11:
        case 12:
            return (i == 4 || i == 5) ? 1.0 : 0.0;  // Scale, AngFac
        default:
            return 0.0;
    }
}
