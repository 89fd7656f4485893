// Compiling a Predicate to SQL. Internal to the store.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/Result.h"
#include "store/EntityDescription.h"
#include "store/Predicate.h"

struct sqlite3;

namespace kv::store {

// Appends a condition on the rows of `entity`'s table (aliased `alias`) to `sql`, with one "?"
// per value appended to `params`. Errors name unknown keys and unsupported comparisons.
Status compilePredicate(const Predicate& predicate, const EntityDescription& entity,
                        const std::string& alias, std::string& sql, std::vector<Value>& params);

// Three-way comparison of two present values (numbers with numbers, dates with dates or numbers,
// text with text, records with records); nullopt when they cannot be compared.
std::optional<int> compareStoreValues(const Value& x, const Value& y);

// Registers the SQL functions the compiled predicates use (kv_like) on a connection.
void registerPredicateFunctions(sqlite3* db);

}  // namespace kv::store
