/*
 * Checks the list at its two edges: an empty ring, where the sentinel answers for the missing
 * values, and a filled one that is changed while an iterator stands in it.
 */
#include "protocols/engine/LinkedList.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Reads the list through the iterator calls alone, so a comparison of the result also checks
// First, AtEnd, Next and Value.
std::vector<LinkedListData> Values(LinkedList list) {
    std::vector<LinkedListData> values;
    LinkedListIterator it;
    for (LinkedListFirst(list, it); !LinkedListAtEnd(it); LinkedListNext(it)) {
        LinkedListData v;
        LinkedListValue(it, v);
        values.push_back(v);
    }
    return values;
}

} // namespace

TEST(LinkedList, EmptyListEndsAtOnceAndGivesTheSentinelsValue) {
    LinkedList list;
    LinkedListNew(list);
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(LinkedListIsEmpty(list));
    LinkedListIterator it;
    LinkedListFirst(list, it);
    EXPECT_TRUE(LinkedListAtEnd(it));
    LinkedListNext(it);
    EXPECT_TRUE(LinkedListAtEnd(it)) << "the iterator stays at the end";
    // Starts at 99 so that the 0 expected below must have been written by the call.
    LinkedListData v = 99;
    LinkedListFirstValue(list, v);
    EXPECT_EQ(v, 0u);
    LinkedListRemoveAt(it, v);
    EXPECT_EQ(v, 0u);
    EXPECT_TRUE(LinkedListIsEmpty(list));
    LinkedListDispose(list);
    EXPECT_EQ(list, nullptr);
}

TEST(LinkedList, KeepsInsertionOrderAndRemovesWhileIterating) {
    LinkedList list;
    LinkedListNew(list);
    // The value 2 comes twice, to tell removing the first match from removing both.
    for (LinkedListData v : {1, 2, 3, 2, 4})
        LinkedListAppend(list, v);
    EXPECT_EQ(Values(list), (std::vector<LinkedListData>{1, 2, 3, 2, 4}));
    EXPECT_TRUE(LinkedListContains(list, 4));
    EXPECT_FALSE(LinkedListContains(list, 5));

    LinkedListRemoveValue(list, 2);
    EXPECT_EQ(Values(list), (std::vector<LinkedListData>{1, 3, 2, 4})) << "only the first 2 goes";

    // Removing the current node leaves the iterator on the following one.
    LinkedListIterator it;
    ASSERT_TRUE(LinkedListFind(list, 3, it));
    LinkedListData removed = 0;
    LinkedListRemoveAt(it, removed);
    EXPECT_EQ(removed, 3u);
    LinkedListData here;
    LinkedListValue(it, here);
    EXPECT_EQ(here, 2u);
    // The iterator stands on the remaining 2, so 1, 2, 4 becomes 1, 7, 2, 4.
    LinkedListInsertBefore(it, 7);
    EXPECT_EQ(Values(list), (std::vector<LinkedListData>{1, 7, 2, 4}));

    // No LinkedListNext here: LinkedListRemoveAt already moves on, and a further step would skip
    // every other node.
    for (LinkedListFirst(list, it); !LinkedListAtEnd(it);)
        LinkedListRemoveAt(it, removed);
    EXPECT_TRUE(LinkedListIsEmpty(list));
    EXPECT_EQ(list->next, list);
    EXPECT_EQ(list->previous, list);
    // Shows that the emptied ring still takes a node, and gives LinkedListDispose one to free.
    LinkedListAppend(list, 5);
    LinkedListDispose(list);
}
