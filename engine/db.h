/* The record manager's public interface. Every use of a database goes
 * through db_call: an operation code and four argument words. The thirty
 * wrappers below pass their own code and arguments to db_call and return its
 * result unchanged. C linkage, so that C programs and foreign-function
 * interfaces can call the engine. */
#ifndef KESTRAVA_ENGINE_DB_H
#define KESTRAVA_ENGINE_DB_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Operation codes. */
enum {
    DB_OPEN = 0,
    DB_CLOSE = 1,
    DB_FLUSH = 2,
    GET_CURRENCY = 3,
    SET_CURRENCY = 4,
    KEY_FIRST = 5,
    KEY_LAST = 6,
    KEY_NEXT = 7,
    KEY_PREV = 8,
    KEY_FIND = 9,
    READ_FIRST = 10,
    READ_LAST = 11,
    READ_NEXT = 12,
    READ_PREV = 13,
    READ_FIND = 14,
    READ_CURRENT = 15,
    RECORD_ADD = 16,
    RECORD_UPDATE = 17,
    RECORD_DELETE = 18,
    MEMBER_FIRST = 19,
    MEMBER_LAST = 20,
    MEMBER_NEXT = 21,
    MEMBER_PREV = 22,
    READ_MEMBER_FIRST = 23,
    READ_MEMBER_LAST = 24,
    READ_MEMBER_NEXT = 25,
    READ_MEMBER_PREV = 26,
    READ_OWNER = 27,
    SET_CONNECT = 28,
    SET_DISCONNECT = 29
};

/* Result codes. There is no code 10. */
enum {
    RC_OK = 0,
    RC_UNKNOWN_RECORD = 1,
    RC_UNKNOWN_FIELD = 2,
    RC_UNKNOWN_SET = 3,
    RC_NOT_KEY = 4,
    RC_EMPTY = 5,
    RC_NOT_FOUND = 6,
    RC_NO_CURRENT = 7,
    RC_END = 8,
    RC_BEGIN = 9,
    RC_NO_OWNER = 11,
    RC_FATAL = -1
};

/* DOS sharing modes for db_open; the programs pass DB_SHARE_DENY_NONE. */
enum {
    DB_SHARE_COMPATIBILITY = 0x00,
    DB_SHARE_DENY_READ_WRITE = 0x10,
    DB_SHARE_DENY_WRITE = 0x20,
    DB_SHARE_DENY_READ = 0x30,
    DB_SHARE_DENY_NONE = 0x40
};

/* Size of a currency block exchanged by db_get_currency/db_set_currency. */
enum { DB_CURRENCY_SIZE = 36 };

int16_t db_call(int op, intptr_t w1, intptr_t w2, intptr_t w3, intptr_t w4);

int16_t db_open(const char *directory, const char *dictionary_file, int share_mode);
int16_t db_close(void);
int16_t db_flush(void);
int16_t db_get_currency(const char *record_type, void *currency);
int16_t db_set_currency(const char *record_type, const void *currency);
int16_t db_key_first(const char *record_type, const char *key_field);
int16_t db_key_last(const char *record_type, const char *key_field);
int16_t db_key_next(const char *record_type, const char *key_field);
int16_t db_key_prev(const char *record_type, const char *key_field);
int16_t db_key_find(const char *record_type, const char *key_field, const void *value);
int16_t db_read_first(const char *record_type, const char *key_field, void *record);
int16_t db_read_last(const char *record_type, const char *key_field, void *record);
int16_t db_read_next(const char *record_type, const char *key_field, void *record);
int16_t db_read_prev(const char *record_type, const char *key_field, void *record);
int16_t db_read_find(const char *record_type, const char *key_field, void *record, const void *value);
int16_t db_read_current(const char *record_type, void *record);
int16_t db_record_add(const char *record_type, const void *record);
int16_t db_record_update(const char *record_type, const void *record);
int16_t db_record_delete(const char *record_type);
int16_t db_member_first(const char *owner, const char *member);
int16_t db_member_last(const char *owner, const char *member);
int16_t db_member_next(const char *owner, const char *member);
int16_t db_member_prev(const char *owner, const char *member);
int16_t db_read_member_first(const char *owner, const char *member, void *record);
int16_t db_read_member_last(const char *owner, const char *member, void *record);
int16_t db_read_member_next(const char *owner, const char *member, void *record);
int16_t db_read_member_prev(const char *owner, const char *member, void *record);
int16_t db_read_owner(const char *owner, const char *member, void *record);
int16_t db_set_connect(const char *owner, const char *member);
int16_t db_set_disconnect(const char *owner, const char *member);

#ifdef __cplusplus
}
#endif

#endif /* KESTRAVA_ENGINE_DB_H */
