// The index sorts' steps over any compare and swap: a caller whose compare
// is known where it sorts has it inlined, instead of called through a
// pointer for each of the n log n comparisons of thousands of items. The
// steps are those of QuickSortIndexRange, so that either way a range ends in
// the same order.
#pragma once

#include "CarbonCore/CarbonBase.h"

// compare(i, j) is negative when element i goes before element j, 0 when
// they are equal, positive when it goes after; swap(i, j) exchanges them.
// Both halves of a partition step are independent; the smaller one is
// sorted by recursion and the larger one by the loop, so the depth stays
// logarithmic whatever the input (cooperative threads have small stacks).
template <class Compare, class Swap>
void QuickSortIndices(SInt32 first, SInt32 last, Compare& compare, Swap& swap) {
    SInt64 lo = first, hi = last;
    while (hi - lo > 5) {
        SInt32 l = SInt32(lo), h = SInt32(hi);
        SInt32 mid = SInt32((lo + hi) / 2);
        if (compare(l, h) > 0)
            swap(l, h);
        if (compare(l, mid) > 0)
            swap(l, mid);
        if (compare(h, mid) > 0)
            swap(h, mid);
        // The median now stands at hi: the pivot.
        SInt64 i = lo - 1;
        for (SInt64 j = lo; j <= hi - 1; ++j) {
            if (compare(SInt32(j), h) < 0) {
                ++i;
                if (j != i)
                    swap(SInt32(j), SInt32(i));
            }
        }
        SInt64 leftEnd = i;
        // Elements equal to the pivot follow the smaller ones; the pivot ends at i.
        for (SInt64 j = i + 1; j <= hi; ++j) {
            if (j == hi || compare(SInt32(j), h) <= 0) {
                ++i;
                swap(SInt32(j), SInt32(i));
            }
        }
        SInt64 rightStart = i + 1;
        if (leftEnd - lo < hi - rightStart) {
            if (leftEnd > lo)
                QuickSortIndices(SInt32(lo), SInt32(leftEnd), compare, swap);
            lo = rightStart;
        } else {
            if (hi > rightStart)
                QuickSortIndices(SInt32(rightStart), SInt32(hi), compare, swap);
            hi = leftEnd;
        }
    }
}

// Adjacent exchanges, each element moving down only while it goes before
// the one below it.
template <class Compare, class Swap>
void InsertIndicesInOrder(SInt32 first, SInt32 last, Compare& compare, Swap& swap) {
    for (SInt64 k = SInt64(first) + 1; k <= last; ++k)
        for (SInt64 j = k - 1; j >= first && compare(SInt32(j), SInt32(j + 1)) > 0; --j)
            swap(SInt32(j), SInt32(j + 1));
}
