#pragma once
// Three items in the order a stable sort by `less` gives, without the sort's temporary
// buffer: the first two ordered, then the third inserted from the right.

#include <utility>

template <class T, class Less>
void StableSortThree(T v[3], Less less) {
    if (less(v[1], v[0])) std::swap(v[0], v[1]);
    const T last = v[2];
    if (!less(last, v[1])) return;
    v[2] = v[1];
    if (less(last, v[0])) {
        v[1] = v[0];
        v[0] = last;
    } else {
        v[1] = last;
    }
}
