#pragma once

// Intrusive circular doubly linked list; a list is a head node of its own.
struct list_head {
    list_head* next;
    list_head* prev;
};

inline void INIT_LIST_HEAD(list_head* list) {
    list->next = list;
    list->prev = list;
}

inline void __list_add(list_head* new_node, list_head* prev, list_head* next) {
    next->prev = new_node;
    new_node->next = next;
    new_node->prev = prev;
    prev->next = new_node;
}

// Given the head this appends; given a member it inserts in front of that member.
inline void list_add_tail(list_head* new_node, list_head* head) {
    __list_add(new_node, head->prev, head);
}

inline bool list_empty(const list_head* head) {
    return head->next == head;
}
