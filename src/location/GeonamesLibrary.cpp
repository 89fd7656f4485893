// libgeonames, opened at the first call into it (platform/LazyLibrary.h): the program is not
// linked with it, so a command that looks up no place does not load it and GLib behind it.
// This file defines the libgeonames functions the gazetteer calls, each forwarding to the
// library's own. A function used for the first time is added here (the link fails until it is).
#include <geonames.h>

#include "platform/LazyLibrary.h"

namespace {

KV_LAZY_LIBRARY(libgeonames, "libgeonames.so.0")

}  // namespace

#define KV_GEONAMES_CITY_FORWARD(ret, name) \
  KV_LAZY_FORWARD(libgeonames(), ret, name, (GeonamesCity * city), (city))

extern "C" {

KV_LAZY_FORWARD(libgeonames(), gint, geonames_get_n_cities, (void), ())
KV_LAZY_FORWARD(libgeonames(), GeonamesCity*, geonames_get_city, (gint index), (index))
KV_GEONAMES_CITY_FORWARD(void, geonames_city_free)
KV_GEONAMES_CITY_FORWARD(const gchar*, geonames_city_get_name)
KV_GEONAMES_CITY_FORWARD(const gchar*, geonames_city_get_state)
KV_GEONAMES_CITY_FORWARD(const gchar*, geonames_city_get_country)
KV_GEONAMES_CITY_FORWARD(const gchar*, geonames_city_get_country_code)
KV_GEONAMES_CITY_FORWARD(const gchar*, geonames_city_get_timezone)
KV_GEONAMES_CITY_FORWARD(gdouble, geonames_city_get_latitude)
KV_GEONAMES_CITY_FORWARD(gdouble, geonames_city_get_longitude)
KV_GEONAMES_CITY_FORWARD(guint, geonames_city_get_population)

}  // extern "C"
