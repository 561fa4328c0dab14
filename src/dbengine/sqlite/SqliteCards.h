// The sqlite driver's cards (CardStore.h) over a contact table of a
// database file.
//
// Beside table T, `dav enable` makes:
//   dav_T_state  one row: the change counter (seq), the table's epoch (a
//                random text that tells this table's tokens from those of a
//                table enabled again or elsewhere) and the oldest counter
//                that tokens may still name;
//   dav_T_cards  a row per card: its key (the trimmed name), a number of its
//                own, the rows it has and how many of them hold a name that
//                is not trimmed (those are found by a scan), the counter of
//                its last change, and what a client stored with it;
//   dav_T_gone   the hrefs of cards deleted, with the counter of their end;
// and triggers on T that keep them true at every insert, update and delete,
// whoever writes. SQLite runs one writer at a time, so a counter moved in
// the writing transaction orders every change as the readers see them.
//
// A rename of the last row of a client's card takes the card along (its
// href, its UID and what it stored), also when the window does it row by
// row; then a card of the table's own that had the new name gives way.
#pragma once

#include "dbengine/CardStore.h"

#include <QString>
#include <memory>

namespace dbengine::sqlite {

class Connection;

// Adds the side tables and triggers to `table`; false when they are there.
bool enableCards(Connection& connection, const QString& table);
// Drops them; false when there were none.
bool disableCards(Connection& connection, const QString& table);
// Forgets deleted cards older than `days` days (Driver::purgeCards).
qint64 purgeCards(Connection& connection, const QString& table, int days);
// Opens the cards of `table` in the database `path`.
std::unique_ptr<CardStore> openCards(const QString& path, const QString& table, const QString& context);

}  // namespace dbengine::sqlite
