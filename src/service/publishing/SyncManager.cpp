/*
 * Drives publishing, unpublishing and deleting of the current user's panoramas from queues that
 * are recomputed on each call from their state and deletion date. A wake-up (becoming active, a
 * save of the context, reachability coming back) calls the resume methods. Each resume method
 * starts one request through publisher_ when the gate is open and its worker is idle. The answer
 * callbacks mark the worker idle and save the context, and that save's notification wakes all
 * three workers again, so queues drain one panorama at a time. Failed uploads wait on retryTimer_,
 * and other failures wait for the next wake-up.
 */
#include "service/publishing/SyncManager.h"

#include <algorithm>

#include "platform/Application.h"
#include "platform/CrashReporter.h"
#include "platform/Json.h"
#include "platform/Localization.h"
#include "platform/Log.h"
#include "service/api/APIClient.h"
#include "service/api/ErrorManager.h"
#include "service/api/ServiceNotifications.h"
#include "store/ApplicationDefaults.h"
#include "store/Context.h"
#include "store/Mission.h"
#include "store/Panorama.h"
#include "store/StoreKeys.h"
#include "store/User.h"

namespace kv::service {
namespace {

using store::Panorama;

constexpr char kUploadStatusPath[] = "panoramas/upload_status";
constexpr char kActivationPath[] = "stats/activation";

void breadcrumb(const std::string& text) {
  platform::CrashReporter::shared().leaveBreadcrumb(text);
}

bool isApplicationActive() {
  return platform::Application::shared().state() == platform::ApplicationState::kActive;
}

// Panoramas without a creation date compare equal to each other through a default Date, and
// stable_sort keeps them in the order of the user's list.
store::Date createdOf(const Panorama* p) { return p->dateCreated().value_or(store::Date{}); }

}  // namespace

SyncManager::SyncManager(store::Context& context, platform::UserDefaults& defaults,
                         platform::NotificationCenter& notes,
                         std::unique_ptr<Reachability> reachability, platform::RunLoop& loop)
    : context_(context),
      notes_(notes),
      loop_(loop),
      publisher_(defaults, loop.clock()),
      reachability_(std::move(reachability)),
      retryTimer_(loop) {
  if (!reachability_) {
    reachability_ =
        std::make_unique<RouteReachability>(notes, APIClient::sharedClient().baseUrl());
  }
  reachability_->startNotifier();
  // Each subscription is kept in subscriptions_, so clearing that vector in the destructor ends
  // delivery; `object` restricts a notification to one sender.
  auto on = [this](const char* name, std::function<void()> handler, const void* object = nullptr) {
    subscriptions_.push_back(
        notes_.observe(name, [handler = std::move(handler)](const platform::Note&) { handler(); },
                       object));
  };
  on(platform::kApplicationDidBecomeActiveNotification, [this] {
    // Coming back to the foreground is a fresh start for a failing upload.
    resetRetryDelay();
    wakeAll();
  });
  on(platform::kApplicationWillResignActiveNotification, [this] { stopUploadingPanoramas(); });
  on(kLogoutCredentialsSucceededNotification, [this] { stopUploadingPanoramas(); });
  // Only saves of this manager's own context wake the workers; every worker answer saves, so this
  // is what moves each queue on to its next panorama.
  on(store::kContextDidSaveNotification, [this] { wakeAll(); }, &context_);
  // Filtered to this manager's reachability object; a drop stops only the publishing worker, while
  // unpublishing and deleting requests already sent run on.
  on(kReachabilityChangedNotification, [this] {
    if (reachability_->isReachable()) {
      resetRetryDelay();
      resumeUploadingPanoramas();
    } else {
      stopUploadingPanoramas();
    }
  }, reachability_.get());
  on(platform::kApplicationDidFinishLaunchingNotification, [this] { activateSession(); });
}

SyncManager::~SyncManager() {
  // Stopping the notifier and dropping the subscriptions first keeps any notification from
  // reaching a half-destroyed manager.
  reachability_->stopNotifier();
  subscriptions_.clear();
  // A token request still on its way would otherwise answer into a manager that is gone.
  APIClient::sharedClient().cancelAllHTTPOperationsWithMethod("GET", kUploadTokenPath);
}

void SyncManager::checkOnEntry() const {
  DCHECK_ON_THREAD(thread_);
  DCHECK(isUploading_ == (currentUploadingPanorama_ != nullptr))
      << "invariant (1): publishing worker busy=" << isUploading_ << " with current panorama "
      << currentUploadingPanorama_;
  DCHECK(isUnpublishing_ == (currentUnpublishingPanorama_ != nullptr))
      << "invariant (1): unpublishing worker busy=" << isUnpublishing_ << " with current panorama "
      << currentUnpublishingPanorama_;
  DCHECK(isDeleting_ == (currentDeletingPanorama_ != nullptr))
      << "invariant (1): deleting worker busy=" << isDeleting_ << " with current panorama "
      << currentDeletingPanorama_;
  // The retry timer is started only from onPublishingFailed, after the worker was marked idle, and
  // resumeUploadingPanoramas refuses to start while a retry is pending.
  DCHECK(!(pendingRetry_ && isUploading_))
      << "invariant (2): a publishing retry is pending while the worker is busy";
}

void SyncManager::wakeAll() {
  resumeUploadingPanoramas();
  resumeUnpublishingPanoramas();
  resumeDeletingPanoramas();
}

// --- Queues --------------------------------------------------------------------------------------

std::vector<Panorama*> SyncManager::userPanoramas() const {
  if (!applicationDefaults_) return {};
  store::User* user = applicationDefaults_->currentUser();
  if (!user) return {};
  return user->panoramas();
}

// Newest first, capped at kStatusPollLimit: with 12 panoramas processing, only the 10 most
// recently created are polled.
std::vector<Panorama*> SyncManager::processingPanoramas() const {
  std::vector<Panorama*> out;
  for (Panorama* p : userPanoramas())
    if (!p->dateDeleted() &&
        (p->state() == kStateProcessing || p->state() == kStateProcessingOther))
      out.push_back(p);
  std::stable_sort(out.begin(), out.end(),
                   [](auto* a, auto* b) { return createdOf(a) > createdOf(b); });
  if (out.size() > kStatusPollLimit) out.resize(kStatusPollLimit);
  return out;
}

// Oldest first, so the front, which the publishing worker takes, is the panorama created earliest.
std::vector<Panorama*> SyncManager::queuedPublishingPanoramas() const {
  std::vector<Panorama*> out;
  for (Panorama* p : userPanoramas())
    if (!p->dateDeleted() && (p->state() == kStateUploading || p->state() == kStateQueued))
      out.push_back(p);
  std::stable_sort(out.begin(), out.end(),
                   [](auto* a, auto* b) { return createdOf(a) < createdOf(b); });
  return out;
}

std::vector<Panorama*> SyncManager::queuedUnpublishingPanoramas() const {
  std::vector<Panorama*> out;
  for (Panorama* p : userPanoramas())
    if (!p->dateDeleted() && p->state() == kStateUnpublishing) out.push_back(p);
  std::stable_sort(out.begin(), out.end(),
                   [](auto* a, auto* b) { return createdOf(a) < createdOf(b); });
  return out;
}

// Every panorama with a deletion date, whatever its state, newest deletion first; the dereference
// is safe because of the filter above.
std::vector<Panorama*> SyncManager::queuedDeletingPanoramas() const {
  std::vector<Panorama*> out;
  for (Panorama* p : userPanoramas())
    if (p->dateDeleted()) out.push_back(p);
  std::stable_sort(out.begin(), out.end(),
                   [](auto* a, auto* b) { return *a->dateDeleted() > *b->dateDeleted(); });
  return out;
}

// --- Gate ----------------------------------------------------------------------------------------

bool SyncManager::credentialsAvailable() const {
  return credentialsManager_ && credentialsManager_->credentialsAvailable();
}

std::optional<Credentials> SyncManager::credentials() const {
  return credentialsManager_ ? credentialsManager_->credentials() : std::nullopt;
}

// Needs the foreground, a reachable route and a signed-in user; the collaborators are null-checked
// because they are set after construction.
bool SyncManager::gateOpen() const {
  return isApplicationActive() && reachability_->isReachable() && credentialsAvailable();
}

// --- Publishing worker ---------------------------------------------------------------------------

void SyncManager::resumeUploadingPanoramas() {
  checkOnEntry();
  // A pending retry blocks starting even when a save or activation wakes this worker; only the
  // timer or resetRetryDelay clears it.
  if (!gateOpen() || isUploading_ || pendingRetry_) return;
  auto queue = queuedPublishingPanoramas();
  if (queue.empty()) return;
  breadcrumb("SyncManager resumeUploadingPanoramas");
  // Busy state is set before the request goes out, so a save during it finds the worker busy and
  // invariant (1) holds.
  isUploading_ = true;
  currentUploadingPanorama_ = queue.front();
  if (applicationManager_) applicationManager_->startNewLongTermTask();
  bool emailWhenDone = applicationDefaults_ && applicationDefaults_->automaticEmail();
  Panorama* panorama = currentUploadingPanorama_;
  // The failure callback is bound to the panorama so onPublishingFailed can compare it with the
  // last reported failure.
  publisher_.publishPanoramaWithCredentials(
      *panorama, credentials(), emailWhenDone, panorama->missionSubmit(),
      weakly(&SyncManager::onPublished), weakly(&SyncManager::onPublishingFailed, panorama));
}

void SyncManager::onPublished(const nlohmann::json& reward, std::int64_t ranking) {
  isUploading_ = false;
  currentUploadingPanorama_ = nullptr;
  // Balances the startNewLongTermTask of resumeUploadingPanoramas; every path that ends the worker
  // does the same.
  if (applicationManager_) applicationManager_->stopLongTermTask();
  resetRetryDelay();
  // Forgetting the last failure after a success means the same failure later is reported again.
  lastReported_.reset();
  // The worker is idle and no retry is pending, so this save's wake-up starts the next queued
  // upload at once.
  saveManagedObjectContext();
  handleScoreAndReward(reward, ranking);
}

void SyncManager::handleScoreAndReward(const nlohmann::json& reward, std::int64_t ranking) {
  if (!gameManager_) return;
  gameManager_->handleScore(ranking);
  gameManager_->handleReward(reward);
}

void SyncManager::onPublishingFailed(Panorama* panorama, const ErrorCache& error) {
  isUploading_ = false;
  currentUploadingPanorama_ = nullptr;
  if (applicationManager_) applicationManager_->stopLongTermTask();
  // The next attempt waits (1 s, 2 s, 4 s ... at most 5 minutes), so a persisting failure does
  // not turn into a tight loop of requests. Set before the save, whose wake-up must not retry.
  pendingRetry_ = retryDelay_;
  retryTimer_.start(retryDelay_, [this] {
    pendingRetry_.reset();
    resumeUploadingPanoramas();
  });
  // Delays run 1, 2, 4 … 256 s, then min(512, 300) = 300 s for every later failure.
  retryDelay_ = std::min(retryDelay_ * 2, std::chrono::seconds(kMaxRetryDelay));
  saveManagedObjectContext();
  // A failure counts as repeated only if panorama, code and user info all equal the last reported
  // one; a repeat is logged, not counted in errorsReported_ and not passed to the error manager.
  bool repeated = lastReported_ && lastReported_->panorama == panorama &&
                  lastReported_->code == error.code && lastReported_->details == error.userInfo;
  if (repeated) {
    LOG(WARNING) << "upload failed again the same way (code " << error.code << "); retry in "
                 << pendingRetry_.value_or(std::chrono::seconds(0)).count() << " s";
    return;
  }
  lastReported_ = ReportedFailure{panorama, error.code, error.userInfo};
  reportError(error);
}

// Stopping the timer and clearing pendingRetry_ together lets the next resume start at once with a
// 1 s delay for its first failure.
void SyncManager::resetRetryDelay() {
  retryDelay_ = kFirstRetryDelay;
  retryTimer_.stop();
  pendingRetry_.reset();
}

std::optional<std::chrono::seconds> SyncManager::pendingRetryDelay() const { return pendingRetry_; }

void SyncManager::reportError(const ServiceError& error) {
  ++errorsReported_;
  lastErrorText_ = errorSummary(error);
  if (errorManager_) errorManager_->handleError(error);
}

void SyncManager::stopUploadingPanoramas() {
  checkOnEntry();
  // Does nothing when idle, so the long-term task is stopped only once per started upload; retry
  // state is left as it is.
  if (!isUploading_) return;
  breadcrumb("SyncManager stopUploadingPanoramas");
  isUploading_ = false;
  if (currentUploadingPanorama_) PanoramaPublisher::stopPublishing(*currentUploadingPanorama_);
  currentUploadingPanorama_ = nullptr;
  if (applicationManager_) applicationManager_->stopLongTermTask();
}

// Only frees the worker when it is busy with this exact panorama; cancelling or deleting another
// panorama leaves the running upload alone.
void SyncManager::releaseUploadWorkerFor(Panorama* panorama) {
  if (isUploading_ && currentUploadingPanorama_ == panorama) {
    isUploading_ = false;
    currentUploadingPanorama_ = nullptr;
    if (applicationManager_) applicationManager_->stopLongTermTask();
  }
}

void SyncManager::cancelUploadingPanorama(Panorama* panorama) {
  checkOnEntry();
  if (!panorama) return;
  publisher_.cancelPublishing(*panorama);
  releaseUploadWorkerFor(panorama);
  // Also wakes all workers through the did-save notification, so the next queued upload can start
  // right away.
  saveManagedObjectContext();
}

void SyncManager::deleteSelectedPanorama(Panorama* panorama) {
  checkOnEntry();
  if (!panorama) return;
  publisher_.deletePanorama(*panorama);
  releaseUploadWorkerFor(panorama);
  saveManagedObjectContext();
}

void SyncManager::deleteSelectedMission(store::Mission* mission) {
  // The result of deleteMission is discarded.
  if (mission) (void)mission->deleteMission();
}

// --- Unpublishing and deleting workers -----------------------------------------------------------

void SyncManager::resumeUnpublishingPanoramas() {
  checkOnEntry();
  if (!gateOpen() || isUnpublishing_) return;
  auto queue = queuedUnpublishingPanoramas();
  if (queue.empty()) return;
  breadcrumb("SyncManager resumeUnpublishingPanoramas");
  isUnpublishing_ = true;
  currentUnpublishingPanorama_ = queue.front();
  publisher_.unpublishPanoramaWithCredentials(*currentUnpublishingPanorama_, credentials(),
                                              weakly(&SyncManager::onUnpublished),
                                              weakly(&SyncManager::onUnpublishingFailed));
}

void SyncManager::onUnpublished() {
  isUnpublishing_ = false;
  currentUnpublishingPanorama_ = nullptr;
  saveManagedObjectContext();
}

void SyncManager::onUnpublishingFailed(const ErrorCache& error) {
  isUnpublishing_ = false;
  currentUnpublishingPanorama_ = nullptr;
  reportError(error);
}

void SyncManager::resumeDeletingPanoramas() {
  checkOnEntry();
  if (!gateOpen() || isDeleting_) return;
  auto queue = queuedDeletingPanoramas();
  if (queue.empty()) return;
  breadcrumb("SyncManager resumeDeletingPanoramas");
  currentDeletingPanorama_ = queue.front();
  isDeleting_ = true;
  Panorama* panorama = currentDeletingPanorama_;
  // Known to the service (an identity from an earlier upload), whatever its state now: queued
  // again for an update (-2, -1) or being unpublished (-3) included. Deleting it here only would
  // leave it online.
  if (panorama->panoramaId().value_or(0) != 0) {
    publisher_.deletePanoramaWithCredentials(
        *panorama, credentials(), weakly(&SyncManager::onDeletedFromService, panorama),
        weakly(&SyncManager::onDeletingFailed, panorama));
    return;
  }
  // Never known to the service: nothing to tell it.
  onDeletedFromService(panorama);
}

void SyncManager::onDeletedFromService(Panorama* panorama) {
  context_.deleteObject(panorama);
  isDeleting_ = false;
  currentDeletingPanorama_ = nullptr;
  saveManagedObjectContext();
  // If the save's wake-up already started the next deletion, this call stops at the isDeleting_
  // check.
  resumeDeletingPanoramas();
}

void SyncManager::onDeletingFailed(Panorama* panorama, const ErrorCache& error) {
  // Newest deletion date: first in the queue at the next wake-up. Saved while still busy, so
  // this save does not restart the worker at once.
  panorama->setDateDeleted(loop_.clock().wallNow());
  saveManagedObjectContext();
  isDeleting_ = false;
  currentDeletingPanorama_ = nullptr;
  reportError(error);
}

// --- Update, status poll, activation ------------------------------------------------------------

void SyncManager::updatePanorama(Panorama* panorama) {
  checkOnEntry();
  // Needs an identity from an earlier upload; there is no busy flag, so a second call replaces
  // currentUpdatingPanorama_ while the first request is still running.
  if (!panorama || !gateOpen() || !panorama->panoramaId()) return;
  breadcrumb("SyncManager updatePanorama");
  currentUpdatingPanorama_ = panorama;
  publisher_.updatePanoramaWithCredentials(*panorama, credentials(),
                                           weakly(&SyncManager::onUpdated),
                                           weakly(&SyncManager::onUpdatingFailed));
}

void SyncManager::onUpdated(const nlohmann::json& reward, std::int64_t ranking) {
  currentUpdatingPanorama_ = nullptr;
  saveManagedObjectContext();
  handleScoreAndReward(reward, ranking);
}

void SyncManager::onUpdatingFailed(const ErrorCache& error) {
  currentUpdatingPanorama_ = nullptr;
  saveManagedObjectContext();
  reportError(error);
}

void SyncManager::syncPanoramasState() {
  checkOnEntry();
  // Unlike the workers, polling needs only credentials, not the foreground or reachability, and
  // one poll runs at a time.
  if (!credentialsAvailable() || isSyncingState_) return;
  auto processing = processingPanoramas();
  if (processing.empty()) return;
  breadcrumb("SyncManager syncPanoramasState");
  isSyncingState_ = true;
  auto& api = APIClient::sharedClient();
  // Drops any status request still pending on the shared client before sending the new one.
  api.cancelAllHTTPOperationsWithMethod("GET", kUploadStatusPath);
  api.sendWithCredentials("GET", kUploadStatusPath,
                          {{"panorama_ids", identifiersSeparatedByComma(processing)}},
                          credentials(), weakly(&SyncManager::onStatesReceived),
                          weakly(&SyncManager::onStatesFailed));
}

void SyncManager::onStatesReceived(platform::HttpOperation&, const Json& answer) {
  breadcrumb(std::string(kUploadStatusPath) + " - success");
  const Json* list = platform::json::valueForKeyPath(answer, "panoramas");
  if (list && list->is_array()) {
    for (const Json& element : *list) {
      std::int64_t id = platform::json::integerForKeyPath(element, "panorama_id");
      std::int64_t state = platform::json::integerForKeyPath(element, "state");
      // The processing list is recomputed for each element, so a panorama whose state was just
      // changed and that is no longer processing drops out of it.
      for (Panorama* p : processingPanoramas()) {
        if (p->panoramaId() == id) {
          // Only answers at or above kStateFailed are stored; lower states leave the panorama as
          // it is and it is polled again next time.
          if (state >= kStateFailed) {
            p->setState(state);
            // Saved once per changed panorama, and each save wakes the workers.
            saveManagedObjectContext();
          }
          break;
        }
      }
    }
  }
  isSyncingState_ = false;
}

void SyncManager::onStatesFailed(platform::HttpOperation&, const ErrorCache& error) {
  breadcrumb(std::string(kUploadStatusPath) + " - failure");
  isSyncingState_ = false;
  reportError(error);
}

void SyncManager::activateSession() {
  checkOnEntry();
  // Only sent while the first-time flag is set; onActivated clears it.
  if (!applicationDefaults_ || !applicationDefaults_->firstTimeActivation()) return;
  APIClient::sharedClient().send(
      "GET", kActivationPath, nullptr, weakly(&SyncManager::onActivated),
      [](platform::HttpOperation&, const ErrorCache&) {});  // sent again at the next launch
}

void SyncManager::onActivated(platform::HttpOperation&, const Json&) {
  if (!applicationDefaults_) return;
  applicationDefaults_->setFirstTimeActivation(false);
  saveManagedObjectContext();
}

// Each id is followed by a comma and a space, and a missing id is written as 0: ids 7, none and 9
// give "7, 0, 9".
std::string SyncManager::identifiersSeparatedByComma(const std::vector<Panorama*>& panoramas) {
  std::string out;
  for (const Panorama* p : panoramas) {
    if (!out.empty()) out += ", ";
    out += std::to_string(p->panoramaId().value_or(0));
  }
  return out;
}

// Every save posts the did-save notification that wakes all three workers, which is why callers
// choose when to save.
void SyncManager::saveManagedObjectContext() {
  // Context::save logs a failure as "Unresolved error ..."; nothing else happens.
  (void)context_.save();
}

std::string SyncManager::queuedPanoramaText() const {
  // Checked in this order, so a signed-out user offline sees the login text, not the connection
  // text.
  if (!credentialsAvailable()) return platform::L("Waiting for login/registration");
  if (!reachability_->isReachable()) return platform::L("Waiting for Internet connection");
  return platform::L("Waiting for upload");
}

}  // namespace kv::service
