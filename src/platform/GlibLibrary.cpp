// GLib, GObject and GIO, opened at the first call into them (LazyLibrary.h): the program is not
// linked with them, so a command that asks the session for no password, the desktop for no
// position and the gazetteer for no place does not load them (nor libmount, libselinux, PCRE and
// the rest behind them). This file defines the GLib functions SecretService.cpp,
// GeoClueLocationSource.cpp and Gazetteer.cpp call, each forwarding to the library's own; a
// function used for the first time is added here (the link fails until it is). The libraries
// are the ones libsecret, libgeoclue and libgeonames load: one GLib in the process.
#include <gio/gio.h>

#include <cstdarg>

#include "platform/LazyLibrary.h"

namespace {

KV_LAZY_LIBRARY(libglib, "libglib-2.0.so.0")
KV_LAZY_LIBRARY(libgobject, "libgobject-2.0.so.0")
KV_LAZY_LIBRARY(libgio, "libgio-2.0.so.0")

}  // namespace

extern "C" {

// GLib: errors, time, hash tables.
KV_LAZY_FORWARD(libglib(), void, g_error_free, (GError * error), (error))
KV_LAZY_FORWARD(libglib(), void, g_clear_error, (GError * *error), (error))
KV_LAZY_FORWARD(libglib(), gboolean, g_error_matches,
                (const GError* error, GQuark domain, gint code), (error, domain, code))
KV_LAZY_FORWARD(libglib(), gint64, g_get_real_time, (void), ())
KV_LAZY_FORWARD(libglib(), void, g_hash_table_unref, (GHashTable * table), (table))

// GLib: text.
KV_LAZY_FORWARD(libglib(), void, g_free, (gpointer memory), (memory))
KV_LAZY_FORWARD(libglib(), gboolean, g_utf8_validate,
                (const gchar* text, gssize length, const gchar** end), (text, length, end))
KV_LAZY_FORWARD(libglib(), gchar*, g_utf8_normalize,
                (const gchar* text, gssize length, GNormalizeMode mode), (text, length, mode))
KV_LAZY_FORWARD(libglib(), gchar*, g_utf8_casefold, (const gchar* text, gssize length),
                (text, length))
KV_LAZY_FORWARD(libglib(), gunichar, g_utf8_get_char, (const gchar* p), (p))
KV_LAZY_FORWARD(libglib(), gchar*, g_utf8_find_next_char, (const gchar* p, const gchar* end),
                (p, end))
KV_LAZY_FORWARD(libglib(), gboolean, g_unichar_ismark, (gunichar c), (c))
KV_LAZY_FORWARD(libglib(), gint, g_unichar_to_utf8, (gunichar c, gchar* out), (c, out))

// GLib: main contexts and loops.
KV_LAZY_FORWARD(libglib(), GMainContext*, g_main_context_new, (void), ())
KV_LAZY_FORWARD(libglib(), void, g_main_context_unref, (GMainContext * context), (context))
KV_LAZY_FORWARD(libglib(), void, g_main_context_push_thread_default, (GMainContext * context),
                (context))
KV_LAZY_FORWARD(libglib(), void, g_main_context_pop_thread_default, (GMainContext * context),
                (context))
KV_LAZY_FORWARD(libglib(), void, g_main_context_invoke_full,
                (GMainContext * context, gint priority, GSourceFunc function, gpointer data,
                 GDestroyNotify notify),
                (context, priority, function, data, notify))
KV_LAZY_FORWARD(libglib(), GMainLoop*, g_main_loop_new,
                (GMainContext * context, gboolean isRunning), (context, isRunning))
KV_LAZY_FORWARD(libglib(), void, g_main_loop_run, (GMainLoop * loop), (loop))
KV_LAZY_FORWARD(libglib(), void, g_main_loop_quit, (GMainLoop * loop), (loop))
KV_LAZY_FORWARD(libglib(), void, g_main_loop_unref, (GMainLoop * loop), (loop))

// GLib: variants. The variadic two through their va_list twins, as GLib's own do.
KV_LAZY_FORWARD(libglib(), const GVariantType*, g_variant_type_checked_, (const gchar* type),
                (type))
KV_LAZY_FORWARD(libglib(), gboolean, g_variant_is_of_type,
                (GVariant * value, const GVariantType* type), (value, type))
KV_LAZY_FORWARD(libglib(), void, g_variant_unref, (GVariant * value), (value))
KV_LAZY_FORWARD(libglib(), const gchar*, g_variant_get_string, (GVariant * value, gsize* length),
                (value, length))
KV_LAZY_FORWARD(libglib(), GVariant*, g_variant_iter_next_value, (GVariantIter * iter), (iter))
KV_LAZY_FORWARD(libglib(), void, g_variant_iter_free, (GVariantIter * iter), (iter))

GVariant* g_variant_new(const gchar* format, ...) {
  KV_LAZY_FUNCTION(libglib(), g_variant_new_va);
  va_list args;
  va_start(args, format);
  GVariant* value = real(format, nullptr, &args);
  va_end(args);
  return value;
}

void g_variant_get(GVariant* value, const gchar* format, ...) {
  KV_LAZY_FUNCTION(libglib(), g_variant_get_va);
  va_list args;
  va_start(args, format);
  real(value, format, nullptr, &args);
  va_end(args);
}

// GObject.
KV_LAZY_FORWARD(libgobject(), void, g_object_unref, (gpointer object), (object))
KV_LAZY_FORWARD(libgobject(), gulong, g_signal_connect_data,
                (gpointer instance, const gchar* signal, GCallback handler, gpointer data,
                 GClosureNotify destroyData, GConnectFlags flags),
                (instance, signal, handler, data, destroyData, flags))

// GIO: the bus, cancellation, error domains.
KV_LAZY_FORWARD(libgio(), GDBusConnection*, g_bus_get_sync,
                (GBusType type, GCancellable* cancellable, GError** error),
                (type, cancellable, error))
KV_LAZY_FORWARD(libgio(), GVariant*, g_dbus_connection_call_sync,
                (GDBusConnection * bus, const gchar* name, const gchar* path,
                 const gchar* interface, const gchar* method, GVariant* parameters,
                 const GVariantType* replyType, GDBusCallFlags flags, gint timeoutMs,
                 GCancellable* cancellable, GError** error),
                (bus, name, path, interface, method, parameters, replyType, flags, timeoutMs,
                 cancellable, error))
KV_LAZY_FORWARD(libgio(), GCancellable*, g_cancellable_new, (void), ())
KV_LAZY_FORWARD(libgio(), void, g_cancellable_cancel, (GCancellable * cancellable), (cancellable))
KV_LAZY_FORWARD(libgio(), GQuark, g_dbus_error_quark, (void), ())
KV_LAZY_FORWARD(libgio(), GQuark, g_io_error_quark, (void), ())

}  // extern "C"
