/*
 * Gets the desktop's position from the GeoClue service over D-Bus. createIfPresent first asks the
 * system bus whether the service is running or can be started. Each source owns a thread running a
 * GLib main loop on a private context; start and stop are handed to that thread, where the GeoClue
 * client is created and watched. Fixes and failures are posted back to the application's run loop
 * with the source as target, and the authorization status sits in an atomic shared by both
 * threads.
 */
#include "location/GeoClueLocationSource.h"

#include <geoclue.h>

#include <thread>

#include "platform/Log.h"

namespace kv::location {
namespace {

constexpr char kDesktopId[] = "kelvora";
constexpr char kGeoClueName[] = "org.freedesktop.GeoClue2";
// Each of the two bus queries waits at most this long for its reply.
constexpr int kBusCheckTimeoutMs = 500;

// NameHasOwner takes the service name and answers (b); ListActivatableNames takes nothing and
// answers (as), searched here for the name. A failed call counts as absent.
bool serviceNamePresent(GDBusConnection* bus, const char* method) {
  GError* error = nullptr;
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", method,
      g_str_equal(method, "NameHasOwner") ? g_variant_new("(s)", kGeoClueName) : nullptr, nullptr,
      G_DBUS_CALL_FLAGS_NONE, kBusCheckTimeoutMs, nullptr, &error);
  if (!reply) {
    g_clear_error(&error);
    return false;
  }
  bool present = false;
  if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(b)"))) {
    gboolean owned = FALSE;
    g_variant_get(reply, "(b)", &owned);
    present = owned;
  } else if (g_variant_is_of_type(reply, G_VARIANT_TYPE("(as)"))) {
    GVariantIter* names = nullptr;
    g_variant_get(reply, "(as)", &names);
    // One value at a time (the variadic g_variant_iter_loop has no va_list twin to forward to).
    while (GVariant* name = g_variant_iter_next_value(names)) {
      present = present || g_str_equal(g_variant_get_string(name, nullptr), kGeoClueName);
      g_variant_unref(name);
    }
    g_variant_iter_free(names);
  }
  g_variant_unref(reply);
  return present;
}

}  // namespace

// The GLib side: a thread running a main loop on its own context, and the GeoClue client.
struct GeoClueLocationSource::Glib {
  // A private context, not the default one, so GeoClue's callbacks run on this object's own
  // thread.
  GMainContext* context = g_main_context_new();
  GMainLoop* mainLoop = g_main_loop_new(context, FALSE);
  std::thread thread;
  GClueSimple* simple = nullptr;  // GLib thread only
  GCancellable* cancellable = nullptr;
  platform::RunLoop* loop = nullptr;
  void* target = nullptr;  // the source, as the run loop's task target
  std::shared_ptr<std::atomic<int>> status;
  // Set on the run loop's thread; read there by the posted tasks.
  std::function<void(const platform::GeoLocation&)>* onUpdate = nullptr;
  std::function<void(const Error&)>* onFailure = nullptr;

  // Runs `fn` on the GLib thread.
  void invoke(std::function<void()> fn) {
    // Boxed on the heap because GLib passes a bare pointer; the destroy callback deletes it
    // whether or not the function ran.
    auto* boxed = new std::function<void()>(std::move(fn));
    g_main_context_invoke_full(
        context, G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        boxed, [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  void deliverCurrent() {  // GLib thread
    GClueLocation* where = simple ? gclue_simple_get_location(simple) : nullptr;
    if (!where) return;
    platform::GeoLocation fix;
    fix.latitude = gclue_location_get_latitude(where);
    fix.longitude = gclue_location_get_longitude(where);
    fix.horizontalAccuracy = gclue_location_get_accuracy(where);
    fix.altitude = gclue_location_get_altitude(where);
    if (GVariant* ts = gclue_location_get_timestamp(where)) {
      guint64 seconds = 0, micros = 0;
      g_variant_get(ts, "(tt)", &seconds, &micros);
      // The timestamp is seconds and microseconds; (12, 500000) gives 12.5.
      fix.timestamp = static_cast<double>(seconds) + static_cast<double>(micros) / 1e6;
    }
    if (fix.timestamp <= 0) fix.timestamp = static_cast<double>(g_get_real_time()) / 1e6;
    // The fix is captured by value, so the posted task never touches GeoClue objects on the run
    // loop's thread.
    loop->post([this, fix] { if (onUpdate && *onUpdate) (*onUpdate)(fix); }, target);
  }

  void fail(const GError* error) {  // GLib thread
    const bool denied = g_error_matches(error, G_DBUS_ERROR, G_DBUS_ERROR_ACCESS_DENIED);
    // Access denied also records the denied status; any other failure leaves the status unchanged
    // and uses error code 2.
    if (denied) status->store(static_cast<int>(platform::LocationAuthorization::kDenied));
    Error e(std::string("GeoClue: ") + (error ? error->message : "no position"),
            denied ? platform::kLocationErrorDenied : 2);
    loop->post([this, e] { if (onFailure && *onFailure) (*onFailure)(e); }, target);
  }

  static void onLocationChanged(GObject*, GParamSpec*, gpointer self) {
    static_cast<Glib*>(self)->deliverCurrent();
  }

  static void onCreated(GObject*, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Glib*>(data);
    GError* error = nullptr;
    GClueSimple* simple = gclue_simple_new_finish(result, &error);
    if (!simple) {
      // A creation cancelled by stop() is not reported as a failure.
      if (!g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) self->fail(error);
      g_clear_error(&error);
      return;
    }
    self->status->store(static_cast<int>(platform::LocationAuthorization::kAuthorized));
    self->simple = simple;
    // Later changes arrive through the notify signal; the position already known is sent at once.
    g_signal_connect(simple, "notify::location", G_CALLBACK(onLocationChanged), self);
    self->deliverCurrent();
  }

  void start() {  // GLib thread
    // Does nothing while a creation is pending or a client exists; after stop() clears both, a new
    // start creates a fresh client.
    if (simple || cancellable) return;
    cancellable = g_cancellable_new();
    gclue_simple_new(kDesktopId, GCLUE_ACCURACY_LEVEL_CITY, cancellable, onCreated, this);
  }

  void stop() {  // GLib thread
    if (cancellable) {
      g_cancellable_cancel(cancellable);
      g_clear_object(&cancellable);
    }
    g_clear_object(&simple);  // the client stops with its last reference
  }
};

std::unique_ptr<GeoClueLocationSource> GeoClueLocationSource::createIfPresent(
    platform::RunLoop& loop) {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SYSTEM, nullptr, &error);
  if (!bus) {
    g_clear_error(&error);
    return nullptr;
  }
  // The second query runs only when the service is not running, to see whether the bus can start
  // it on demand.
  const bool present = serviceNamePresent(bus, "NameHasOwner") ||
                       serviceNamePresent(bus, "ListActivatableNames");
  g_object_unref(bus);
  if (!present) return nullptr;
  return std::unique_ptr<GeoClueLocationSource>(new GeoClueLocationSource(loop));
}

GeoClueLocationSource::GeoClueLocationSource(platform::RunLoop& loop)
    : loop_(loop),
      status_(std::make_shared<std::atomic<int>>(
          static_cast<int>(platform::LocationAuthorization::kNotDetermined))),
      glib_(std::make_unique<Glib>()) {
  glib_->loop = &loop_;
  glib_->target = this;
  glib_->status = status_;
  glib_->onUpdate = &onUpdate_;
  glib_->onFailure = &onFailure_;
  Glib* g = glib_.get();
  // After the loop quits, the thread itself stops the client, so GeoClue objects are only touched
  // on this thread.
  g->thread = std::thread([g] {
    g_main_context_push_thread_default(g->context);
    g_main_loop_run(g->mainLoop);
    g->stop();
    g_main_context_pop_thread_default(g->context);
  });
}

GeoClueLocationSource::~GeoClueLocationSource() {
  loop_.cancelTasksFor(this);
  Glib* g = glib_.get();
  // Quitting goes through invoke so it happens on the GLib thread; join then waits until the
  // client has been stopped.
  g->invoke([g] { g_main_loop_quit(g->mainLoop); });
  g->thread.join();
  loop_.cancelTasksFor(this);  // anything posted while stopping
  g_main_loop_unref(g->mainLoop);
  g_main_context_unref(g->context);
}

void GeoClueLocationSource::setHandlers(OnUpdate onUpdate, OnFailure onFailure) {
  onUpdate_ = std::move(onUpdate);
  onFailure_ = std::move(onFailure);
}

void GeoClueLocationSource::startUpdatingLocation() {
  Glib* g = glib_.get();
  g->invoke([g] { g->start(); });
}

void GeoClueLocationSource::stopUpdatingLocation() {
  Glib* g = glib_.get();
  g->invoke([g] { g->stop(); });
}

platform::LocationAuthorization GeoClueLocationSource::authorizationStatus() const {
  return static_cast<platform::LocationAuthorization>(status_->load());
}

}  // namespace kv::location
