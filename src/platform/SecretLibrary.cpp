// libsecret, opened at the first call into it (LazyLibrary.h): the program is not linked with
// it, so a command that reads no password does not load it and GLib behind it. This file
// defines the libsecret functions SecretService.cpp calls, each forwarding to the library's
// own; a function used for the first time is added here (the link fails until it is). The
// GLib functions the callers use are in GlibLibrary.cpp.
#include <libsecret/secret.h>

#include <cstdarg>

#include "platform/LazyLibrary.h"

namespace {

KV_LAZY_LIBRARY(libsecret, "libsecret-1.so.0")

#define KV_SECRET_REAL(name) KV_LAZY_FUNCTION(libsecret(), name)

// The attributes of a call that lists them as name, value, ..., nullptr, as libsecret's own
// variadic functions collect them before calling their table-taking twins.
GHashTable* attributes(const SecretSchema* schema, va_list args) {
  KV_SECRET_REAL(secret_attributes_buildv);
  return real(schema, args);
}

}  // namespace

extern "C" {

KV_LAZY_FORWARD(libsecret(), SecretService*, secret_service_get_sync,
                (SecretServiceFlags flags, GCancellable* cancellable, GError** error),
                (flags, cancellable, error))
KV_LAZY_FORWARD(libsecret(), void, secret_password_free, (gchar * password), (password))

gchar* secret_password_lookup_sync(const SecretSchema* schema, GCancellable* cancellable,
                                   GError** error, ...) {
  KV_SECRET_REAL(secret_password_lookupv_sync);
  va_list args;
  va_start(args, error);
  GHashTable* table = attributes(schema, args);
  va_end(args);
  if (!table) return nullptr;  // a name the schema does not have (logged by libsecret)
  gchar* password = real(schema, table, cancellable, error);
  g_hash_table_unref(table);
  return password;
}

gboolean secret_password_store_sync(const SecretSchema* schema, const gchar* collection,
                                    const gchar* label, const gchar* password,
                                    GCancellable* cancellable, GError** error, ...) {
  KV_SECRET_REAL(secret_password_storev_sync);
  va_list args;
  va_start(args, error);
  GHashTable* table = attributes(schema, args);
  va_end(args);
  if (!table) return FALSE;
  const gboolean stored = real(schema, table, collection, label, password, cancellable, error);
  g_hash_table_unref(table);
  return stored;
}

gboolean secret_password_clear_sync(const SecretSchema* schema, GCancellable* cancellable,
                                    GError** error, ...) {
  KV_SECRET_REAL(secret_password_clearv_sync);
  va_list args;
  va_start(args, error);
  GHashTable* table = attributes(schema, args);
  va_end(args);
  if (!table) return FALSE;
  const gboolean cleared = real(schema, table, cancellable, error);
  g_hash_table_unref(table);
  return cleared;
}

}  // extern "C"
