// libgeoclue, opened at the first call into it (platform/LazyLibrary.h): the program is not
// linked with it, so a command that asks the desktop for no position does not load it. This file
// defines the GeoClue functions GeoClueLocationSource.cpp calls, each forwarding to the
// library's own; a function used for the first time is added here (the link fails until it is).
// Its GLib functions are in platform/GlibLibrary.cpp.
#include <geoclue.h>

#include "platform/LazyLibrary.h"

namespace {

KV_LAZY_LIBRARY(libgeoclue, "libgeoclue-2.so.0")

}  // namespace

#define KV_GCLUE_LOCATION_FORWARD(ret, name) \
  KV_LAZY_FORWARD(libgeoclue(), ret, name, (GClueLocation * location), (location))

extern "C" {

KV_LAZY_FORWARD(libgeoclue(), void, gclue_simple_new,
                (const char* desktopId, GClueAccuracyLevel level, GCancellable* cancellable,
                 GAsyncReadyCallback callback, gpointer data),
                (desktopId, level, cancellable, callback, data))
KV_LAZY_FORWARD(libgeoclue(), GClueSimple*, gclue_simple_new_finish,
                (GAsyncResult * result, GError** error), (result, error))
KV_LAZY_FORWARD(libgeoclue(), GClueLocation*, gclue_simple_get_location, (GClueSimple * simple),
                (simple))
KV_GCLUE_LOCATION_FORWARD(gdouble, gclue_location_get_latitude)
KV_GCLUE_LOCATION_FORWARD(gdouble, gclue_location_get_longitude)
KV_GCLUE_LOCATION_FORWARD(gdouble, gclue_location_get_accuracy)
KV_GCLUE_LOCATION_FORWARD(gdouble, gclue_location_get_altitude)
KV_GCLUE_LOCATION_FORWARD(GVariant*, gclue_location_get_timestamp)

}  // extern "C"
