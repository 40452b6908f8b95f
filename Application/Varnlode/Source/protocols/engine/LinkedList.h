// A circular doubly linked list of pointer-sized values (records the caller
// owns; the list never frees what its values point to). A list is its
// sentinel node; an iterator is a node pointer that is "at the end" on the
// sentinel. Lists are used by one cooperative thread at a time: no locks.
#pragma once

#include "CarbonCore/CarbonBase.h"

#include <cstdint>

using LinkedListData = uintptr_t;

struct LinkedListNode {
    UInt8 isSentinel;
    LinkedListNode* next;
    LinkedListNode* previous;
    LinkedListData value;
};
using LinkedList = LinkedListNode*;
using LinkedListIterator = LinkedListNode*;

// A new empty list; nil when the sentinel cannot be allocated.
void LinkedListNew(LinkedList& list);
// Frees every node and the sentinel; the variable becomes nil.
void LinkedListDispose(LinkedList& list);
// A failed node allocation leaves the list unchanged.
void LinkedListAppend(LinkedList list, LinkedListData value);
void LinkedListInsertBefore(LinkedListNode* node, LinkedListData value);
void LinkedListFirst(LinkedList list, LinkedListIterator& iterator);
void LinkedListNext(LinkedListIterator& iterator);
Boolean LinkedListAtEnd(LinkedListIterator iterator);
void LinkedListValue(LinkedListIterator iterator, LinkedListData& value);
// The first value; 0 (the sentinel's) for an empty list.
void LinkedListFirstValue(LinkedList list, LinkedListData& value);
Boolean LinkedListIsEmpty(LinkedList list);
Boolean LinkedListFind(LinkedList list, LinkedListData value, LinkedListIterator& iterator);
Boolean LinkedListContains(LinkedList list, LinkedListData value);
// Removes the first node holding the value.
void LinkedListRemoveValue(LinkedList list, LinkedListData value);
// Unlinks and frees a value node; the sentinel is left alone.
void LinkedListRemoveNode(LinkedListNode* node, LinkedListData& value);
// Removes the iterator's node and moves it to the node that followed; at the
// sentinel the value is 0 and nothing changes.
void LinkedListRemoveAt(LinkedListIterator& iterator, LinkedListData& value);

// The values as typed pointers.
template <class T> void LinkedListAppend(LinkedList list, T* value) {
    LinkedListAppend(list, reinterpret_cast<LinkedListData>(value));
}
