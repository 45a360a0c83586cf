// A doubly linked list whose nodes come from the tracer. Lists have no lock
// of their own: their owner guards them with one of the lock wrappers.
#pragma once

#include "Utils.h"

template <typename T>
class CList {
public:
    struct Node : CDrvObject {
        Node* pPrev;
        Node* pNext;
        T value;
    };

    CList() = default;
    ~CList() { Clear(); }
    CList(const CList&) = delete;
    CList& operator=(const CList&) = delete;

    // Walks to the last node; false without memory.
    bool Append(const T& value) {
        Node* node = NewNode(value);
        if (!node)
            return false;
        if (!m_pHead) {
            m_pHead = node;
        } else {
            Node* last = m_pHead;
            while (last->pNext)
                last = last->pNext;
            last->pNext = node;
            node->pPrev = last;
        }
        ++m_uCount;
        return true;
    }

    bool InsertFront(const T& value) {
        Node* node = NewNode(value);
        if (!node)
            return false;
        node->pNext = m_pHead;
        if (m_pHead)
            m_pHead->pPrev = node;
        m_pHead = node;
        ++m_uCount;
        return true;
    }

    Node* Find(const T& value) const {
        for (Node* node = m_pHead; node; node = node->pNext)
            if (node->value == value)
                return node;
        return nullptr;
    }

    void Remove(Node* node) {
        if (node->pPrev)
            node->pPrev->pNext = node->pNext;
        else
            m_pHead = node->pNext;
        if (node->pNext)
            node->pNext->pPrev = node->pPrev;
        --m_uCount;
        delete node;
    }

    bool RemoveValue(const T& value) {
        Node* node = Find(value);
        if (node)
            Remove(node);
        return node != nullptr;
    }

    void Clear() {
        while (m_pHead)
            Remove(m_pHead);
    }

    Node* Head() const { return m_pHead; }
    ULONG Count() const { return m_uCount; }

private:
    static Node* NewNode(const T& value) {
        Node* node = new (__FILE__, __LINE__) Node;
        if (node) {
            node->pPrev = node->pNext = nullptr;
            node->value = value;
        }
        return node;
    }

    Node* m_pHead = nullptr;
    ULONG m_uCount = 0;
};

// The second node form: a routine and its context (the delayed-execution queue).
struct ROUTINE_PAIR {
    void (*pRoutine)(PVOID);
    PVOID pContext;
    bool operator==(const ROUTINE_PAIR& other) const {
        return pRoutine == other.pRoutine && pContext == other.pContext;
    }
};
