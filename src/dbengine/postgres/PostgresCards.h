// The postgres driver's cards (CardStore.h) over a contact table.
//
// Beside table T, in its schema, `dav enable` makes dav_T_cards (a row per
// card: its key, the number of its rows, the transaction of its last change
// as pg_current_xact_id() gave it, what a client stored with it),
// dav_T_gone (deleted cards' hrefs, with the transaction of their end) and
// dav_T_state (the epoch that tells this table's tokens from others', and
// the oldest transaction whose deletions are still recalled), and one
// statement-level trigger per kind of write on T, which sees all of a
// statement's rows at once through its transition tables: a bulk load
// costs one grouped insert into the cards, not one per row.
//
// A sync token is the epoch and a snapshot (pg_current_snapshot()) of the
// read that produced it: the cards changed since are those whose last
// transaction that snapshot did not see, which includes a transaction that
// began before the token and committed after it. A sequence would miss
// that one.
//
// Rights: the trigger function runs as the side tables' owner, so a write
// to T by anyone keeps them true. Everyone may reach the side tables, and
// row security lets each login see and change in them just what its grants
// on T allow: the server's grants decide, as for the rows.
#pragma once

#include "dbengine/Alias.h"
#include "dbengine/CardStore.h"

#include <QString>
#include <memory>

namespace dbengine::postgres {

// `dav enable` and `disable` on the table as the driver opens it.
bool enableCards(const Alias& alias, const QString& table);
bool disableCards(const Alias& alias, const QString& table);
std::unique_ptr<CardStore> openCards(const Alias& alias, const QString& table, const Login& login);
qint64 purgeCards(const Alias& alias, const QString& table, int days);

}  // namespace dbengine::postgres
