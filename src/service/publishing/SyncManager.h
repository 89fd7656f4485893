// SyncManager: carries out publishing, unpublishing and deleting in the background while the
// application is in the foreground, the Internet is reachable and someone is signed in. Three
// independent workers run one panorama each; edits of published panoramas are pushed; the
// panoramas still being processed are polled on request; the first activation is reported.
//
// Workers (each: idle = flag false and no current panorama; busy = one panorama):
//   publishing   idle --resumeUploadingPanoramas [gate open]--> busy --answer--> idle
//                busy --stopUploadingPanoramas / cancel / delete of the current one--> idle
//   unpublishing idle --resumeUnpublishingPanoramas [gate]--> busy --answer--> idle
//   deleting     idle --resumeDeletingPanoramas [gate]--> busy --answer--> idle
// Gate: application active, Internet reachable, credentials available, worker idle, queue not
// empty (and, for publishing, no retry delay pending; see below).
// Wake-ups: application became active (all three), every save of the context (all three),
// Internet reachable again (publishing only).
//
// Retry of publishing failures. A failed upload is retried after a delay that starts at 1 s and
// doubles up to 5 minutes, instead of at once in a tight loop; the delay resets after a success,
// when the application becomes active and when the Internet comes back. A failure that repeats
// the previous one (same panorama, same code, same answer) is not handed to the error manager
// again. There is no retry limit.
//
// Invariants, checked in debug builds on entry to every public operation:
//   (1) each worker is busy exactly when it has a current panorama (isUploading() ⇔
//       currentUploadingPanorama(), and the same for unpublishing and deleting);
//   (2) a publishing retry is pending only while the publishing worker is idle.
//
// Lives on the main thread; one instance for the life of the process, created by the application
// delegate, which sets the collaborators right after construction (all not owned; they outlive
// this object).
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/NotificationCenter.h"
#include "platform/RunLoop.h"
#include "platform/ThreadChecker.h"
#include "platform/Timer.h"
#include "platform/UserDefaults.h"
#include "platform/WeakPtr.h"
#include "service/api/ErrorManager.h"
#include "service/publishing/PanoramaPublisher.h"
#include "service/publishing/Reachability.h"
#include "service/publishing/SyncCollaborators.h"

namespace kv::platform {
class HttpOperation;
}  // namespace kv::platform

namespace kv::store {
class ApplicationDefaults;
class Context;
class Mission;
class Panorama;
}  // namespace kv::store

namespace kv::service {

class SyncManager {
 public:
  static constexpr std::size_t kStatusPollLimit = 10;
  static constexpr std::chrono::seconds kFirstRetryDelay{1};
  static constexpr std::chrono::seconds kMaxRetryDelay{300};

  // `initWithManagedObjectContext:`. `reachability` null: a RouteReachability for the shared
  // client's base address. Registers for the lifecycle, sign-out, did-save and reachability
  // notifications on `notes`.
  SyncManager(store::Context& context, platform::UserDefaults& defaults,
              platform::NotificationCenter& notes,
              std::unique_ptr<Reachability> reachability = nullptr,
              platform::RunLoop& loop = platform::RunLoop::main());
  ~SyncManager();
  SyncManager(const SyncManager&) = delete;
  SyncManager& operator=(const SyncManager&) = delete;

  void setApplicationDefaults(store::ApplicationDefaults* d) { applicationDefaults_ = d; }
  void setApplicationManager(LongTermTaskCounter* m) { applicationManager_ = m; }
  void setCredentialsManager(CredentialsProvider* m) { credentialsManager_ = m; }
  void setErrorManager(ErrorManager* m) { errorManager_ = m; }
  void setGameManager(ScoreHandler* m) { gameManager_ = m; }

  // Queues, computed afresh from the current user's panoramas.
  std::vector<store::Panorama*> processingPanoramas() const;
  std::vector<store::Panorama*> queuedPublishingPanoramas() const;
  std::vector<store::Panorama*> queuedUnpublishingPanoramas() const;
  std::vector<store::Panorama*> queuedDeletingPanoramas() const;

  void resumeUploadingPanoramas();
  void resumeUnpublishingPanoramas();
  void resumeDeletingPanoramas();
  void stopUploadingPanoramas();
  void syncPanoramasState();
  void activateSession();
  void updatePanorama(store::Panorama* panorama);
  void cancelUploadingPanorama(store::Panorama* panorama);
  void deleteSelectedPanorama(store::Panorama* panorama);
  void deleteSelectedMission(store::Mission* mission);
  static std::string identifiersSeparatedByComma(const std::vector<store::Panorama*>& panoramas);
  void saveManagedObjectContext();
  // What a waiting gallery row says (states -2 and -1 without progress).
  std::string queuedPanoramaText() const;

  bool presentCredentialsModallyIfNeeded() const { return presentCredentialsModallyIfNeeded_; }
  void setPresentCredentialsModallyIfNeeded(bool v) { presentCredentialsModallyIfNeeded_ = v; }

  // State, for the gallery and tests.
  bool isUploading() const { return isUploading_; }
  bool isUnpublishing() const { return isUnpublishing_; }
  bool isDeleting() const { return isDeleting_; }
  bool isSyncingState() const { return isSyncingState_; }
  store::Panorama* currentUploadingPanorama() const { return currentUploadingPanorama_; }
  // The delay before the next publishing retry, when one is pending.
  std::optional<std::chrono::seconds> pendingRetryDelay() const;
  Reachability& reachability() { return *reachability_; }
  // How many failures were handed to the error manager.
  int errorsReported() const { return errorsReported_; }
  // The last reported failure in one line for people (errorSummary); empty before any.
  const std::string& lastErrorText() const { return lastErrorText_; }
  const PanoramaPublisher& publisher() const { return publisher_; }

 private:
  bool gateOpen() const;
  bool credentialsAvailable() const;
  std::optional<Credentials> credentials() const;
  std::vector<store::Panorama*> userPanoramas() const;
  void releaseUploadWorkerFor(store::Panorama* panorama);
  // The answers of the workers' requests, called through weakly() (never after destruction).
  void onPublished(const nlohmann::json& reward, std::int64_t ranking);
  void onPublishingFailed(store::Panorama* panorama, const ErrorCache& error);
  void onUnpublished();
  void onUnpublishingFailed(const ErrorCache& error);
  void onDeletedFromService(store::Panorama* panorama);
  void onDeletingFailed(store::Panorama* panorama, const ErrorCache& error);
  void onUpdated(const nlohmann::json& reward, std::int64_t ranking);
  void onUpdatingFailed(const ErrorCache& error);
  void onStatesReceived(platform::HttpOperation&, const nlohmann::json& answer);
  void onStatesFailed(platform::HttpOperation&, const ErrorCache& error);
  void onActivated(platform::HttpOperation&, const nlohmann::json&);
  void handleScoreAndReward(const nlohmann::json& reward, std::int64_t ranking);
  // A callback calling `method` with `bound` first, then the callback's own arguments; it does
  // nothing once this manager is gone.
  template <typename Method, typename... Bound>
  auto weakly(Method method, Bound... bound) {
    return [weak = weak_.get(), method, bound...](auto&&... args) {
      if (SyncManager* self = weak.get()) {
        (self->*method)(bound..., std::forward<decltype(args)>(args)...);
      }
    };
  }
  void resetRetryDelay();
  void reportError(const ServiceError& error);
  void wakeAll();
  // DCHECK_ON_THREAD and the numbered invariants above.
  void checkOnEntry() const;

  store::Context& context_;
  platform::NotificationCenter& notes_;
  platform::RunLoop& loop_;
  PanoramaPublisher publisher_;
  std::unique_ptr<Reachability> reachability_;

  store::ApplicationDefaults* applicationDefaults_ = nullptr;
  LongTermTaskCounter* applicationManager_ = nullptr;
  CredentialsProvider* credentialsManager_ = nullptr;
  ErrorManager* errorManager_ = nullptr;
  ScoreHandler* gameManager_ = nullptr;

  bool isUploading_ = false;
  bool isUnpublishing_ = false;
  bool isDeleting_ = false;
  bool isSyncingState_ = false;
  store::Panorama* currentUploadingPanorama_ = nullptr;
  store::Panorama* currentUnpublishingPanorama_ = nullptr;
  store::Panorama* currentDeletingPanorama_ = nullptr;
  store::Panorama* currentUpdatingPanorama_ = nullptr;
  bool presentCredentialsModallyIfNeeded_ = false;

  // Retry of publishing failures.
  std::chrono::seconds retryDelay_ = kFirstRetryDelay;
  platform::OneShotTimer retryTimer_;
  std::optional<std::chrono::seconds> pendingRetry_;
  // The last failure handed to the error manager: (panorama, code, details).
  struct ReportedFailure {
    const store::Panorama* panorama;
    int code;
    nlohmann::json details;
  };
  std::optional<ReportedFailure> lastReported_;
  int errorsReported_ = 0;
  std::string lastErrorText_;

  std::vector<platform::Subscription> subscriptions_;
  platform::ThreadChecker thread_;
  WeakFactory<SyncManager> weak_{this};  // keep last
};

}  // namespace kv::service
