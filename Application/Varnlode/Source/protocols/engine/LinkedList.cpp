/*
 * Closes the nodes into a ring through one sentinel, so linking and unlinking need no case for the
 * first or last node and no nil test on a neighbour. LinkedListNew comes first and can leave nil,
 * which LinkedListDispose accepts but the calls that read through the list do not. Lookup rests on
 * LinkedListFind and removal on LinkedListRemoveNode. Iterators are bare node pointers, so one is
 * valid just until its node is freed.
 */
#include "protocols/engine/LinkedList.h"

#include "core/MyMemory.h"

namespace {

// Frees a block the Memory Manager gave.
template <class T> void FreeBlock(T* block) {
    Ptr p = reinterpret_cast<Ptr>(block);
    MyDisposePtr(p);
}

} // namespace

void LinkedListNew(LinkedList& list) {
    list = nullptr;
    LinkedListNode* sentinel = nullptr;
    if (MyNewPtr(sizeof(LinkedListNode), sentinel) != noErr || sentinel == nullptr)
        return;
    *sentinel = {1, sentinel, sentinel, 0};
    // Linked to itself both ways, the sentinel is already the empty list that LinkedListIsEmpty
    // tests for.
    list = sentinel;
}

void LinkedListDispose(LinkedList& list) {
    if (list == nullptr)
        return;
    for (LinkedListNode* node = list->next; node != list;) {
        LinkedListNode* next = node->next;
        FreeBlock(node);
        node = next;
    }
    FreeBlock(list);
    list = nullptr;
}

void LinkedListInsertBefore(LinkedListNode* node, LinkedListData value) {
    LinkedListNode* inserted = nullptr;
    if (MyNewPtr(sizeof(LinkedListNode), inserted) != noErr || inserted == nullptr)
        return;
    *inserted = {0, node, node->previous, value};
    // node->previous must still be the old neighbour here; the next line overwrites it.
    node->previous->next = inserted;
    node->previous = inserted;
}

void LinkedListAppend(LinkedList list, LinkedListData value) {
    // The ring puts the sentinel after the last node, so inserting before it adds at the end.
    LinkedListInsertBefore(list, value);
}

void LinkedListFirst(LinkedList list, LinkedListIterator& iterator) {
    iterator = list->next;
}

void LinkedListNext(LinkedListIterator& iterator) {
    if (!iterator->isSentinel)
        iterator = iterator->next;
}

Boolean LinkedListAtEnd(LinkedListIterator iterator) {
    return iterator->isSentinel != 0;
}

void LinkedListValue(LinkedListIterator iterator, LinkedListData& value) {
    value = iterator->value;
}

void LinkedListFirstValue(LinkedList list, LinkedListData& value) {
    value = list->next->value;
}

Boolean LinkedListIsEmpty(LinkedList list) {
    return list->next == list;
}

Boolean LinkedListFind(LinkedList list, LinkedListData value, LinkedListIterator& iterator) {
    // A miss leaves the iterator on the sentinel.
    for (iterator = list->next; !iterator->isSentinel; iterator = iterator->next)
        if (iterator->value == value)
            return true;
    return false;
}

Boolean LinkedListContains(LinkedList list, LinkedListData value) {
    LinkedListIterator iterator;
    return LinkedListFind(list, value, iterator);
}

void LinkedListRemoveNode(LinkedListNode* node, LinkedListData& value) {
    // The value is not written on this path, so LinkedListRemoveAt sets its own 0.
    if (node->isSentinel)
        return;
    value = node->value;
    node->previous->next = node->next;
    node->next->previous = node->previous;
    FreeBlock(node);
}

void LinkedListRemoveAt(LinkedListIterator& iterator, LinkedListData& value) {
    if (iterator->isSentinel) {
        value = 0;
        return;
    }
    // Read first, since LinkedListRemoveNode frees the node.
    LinkedListNode* next = iterator->next;
    LinkedListRemoveNode(iterator, value);
    iterator = next;
}

void LinkedListRemoveValue(LinkedList list, LinkedListData value) {
    LinkedListIterator iterator;
    if (LinkedListFind(list, value, iterator)) {
        LinkedListData removed;
        LinkedListRemoveAt(iterator, removed);
    }
}
