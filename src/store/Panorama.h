// Panorama: one panorama shot on the device. Stored properties as typed accessors; every change of
// one posts kPanoramaDidChangeValueForKeyNotification (object: this panorama, {"key": name}) on the
// context's notification centre, exactly once per change (setting an equal value is no change).
// A new panorama reads state 1 and progress 0 and comes with a LocationPanorama (with its
// LocationDescription). Lives on the main thread; owned by its Context.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "store/ManagedObject.h"

namespace kv::store {

class DateFormatter;
class LocationPanorama;
class Mission;
class PanoramaImage;
class PanoramaThumbnail;
class Tag;
class User;

class Panorama : public ManagedObject {
 public:
  static constexpr const char* kEntityName = "Panorama";
  enum Property {
    kAutomaticEmail, kAutomaticPublish, kAutomaticShare, kDateCanceled, kDateCreated,
    kDateDeleted, kDateModified, kDatePublished, kDateUnpublished, kDesc,
    kFacebookThumbnailUrlString, kHandle, kHorizontalFov, kMissionSubmit, kPanoramaId, kProgress,
    kState, kTitle, kVerticalFov, kImage, kLocation, kMissions, kTags, kThumbnail, kUser,
  };

  // The running upload of this panorama (not stored). Publishing fills it with its own request
  // object; the store only holds it.
  class UploadOperation {
   public:
    virtual ~UploadOperation() = default;
    virtual void cancel() = 0;
  };

  // Inserts a new panorama with its LocationPanorama and LocationDescription (not saved).
  static Panorama* createNewManagedObjectInContext(Context& context);

  bool automaticEmail() const { return flag(kAutomaticEmail); }
  void setAutomaticEmail(bool v) { setFlag(kAutomaticEmail, v); }
  bool automaticPublish() const { return flag(kAutomaticPublish); }
  void setAutomaticPublish(bool v) { setFlag(kAutomaticPublish, v); }
  bool automaticShare() const { return flag(kAutomaticShare); }
  void setAutomaticShare(bool v) { setFlag(kAutomaticShare, v); }
  std::optional<Date> dateCanceled() const { return date(kDateCanceled); }
  void setDateCanceled(std::optional<Date> v) { setDate(kDateCanceled, v); }
  std::optional<Date> dateCreated() const { return date(kDateCreated); }
  void setDateCreated(std::optional<Date> v) { setDate(kDateCreated, v); }
  std::optional<Date> dateDeleted() const { return date(kDateDeleted); }
  void setDateDeleted(std::optional<Date> v) { setDate(kDateDeleted, v); }
  std::optional<Date> dateModified() const { return date(kDateModified); }
  void setDateModified(std::optional<Date> v) { setDate(kDateModified, v); }
  std::optional<Date> datePublished() const { return date(kDatePublished); }
  void setDatePublished(std::optional<Date> v) { setDate(kDatePublished, v); }
  std::optional<Date> dateUnpublished() const { return date(kDateUnpublished); }
  void setDateUnpublished(std::optional<Date> v) { setDate(kDateUnpublished, v); }
  std::optional<std::string> desc() const { return text(kDesc); }
  void setDesc(std::optional<std::string> v) { setText(kDesc, std::move(v)); }
  std::optional<std::string> facebookThumbnailUrlString() const {
    return text(kFacebookThumbnailUrlString);
  }
  void setFacebookThumbnailUrlString(std::optional<std::string> v) {
    setText(kFacebookThumbnailUrlString, std::move(v));
  }
  std::optional<std::string> handle() const { return text(kHandle); }
  void setHandle(std::optional<std::string> v) { setText(kHandle, std::move(v)); }
  std::optional<double> horizontalFov() const { return real(kHorizontalFov); }
  void setHorizontalFov(std::optional<double> v) { setReal(kHorizontalFov, v); }
  bool missionSubmit() const { return flag(kMissionSubmit); }
  void setMissionSubmit(bool v) { setFlag(kMissionSubmit, v); }
  std::optional<std::int64_t> panoramaId() const { return integer(kPanoramaId); }
  void setPanoramaId(std::optional<std::int64_t> v) { setInteger(kPanoramaId, v); }
  std::optional<double> progress() const { return real(kProgress); }
  void setProgress(std::optional<double> v) { setReal(kProgress, v); }
  std::optional<std::int64_t> state() const { return integer(kState); }
  void setState(std::optional<std::int64_t> v) { setInteger(kState, v); }
  std::optional<std::string> title() const { return text(kTitle); }
  void setTitle(std::optional<std::string> v) { setText(kTitle, std::move(v)); }
  std::optional<double> verticalFov() const { return real(kVerticalFov); }
  void setVerticalFov(std::optional<double> v) { setReal(kVerticalFov, v); }

  PanoramaImage* image() const;
  void setImage(PanoramaImage* v);
  LocationPanorama* location() const;
  void setLocation(LocationPanorama* v);
  std::vector<Mission*> missions() const;
  void addMissionsObject(Mission* m);
  void removeMissionsObject(Mission* m);
  std::vector<Tag*> tags() const;
  void addTagsObject(Tag* t);
  void removeTagsObject(Tag* t);
  PanoramaThumbnail* thumbnail() const;
  void setThumbnail(PanoramaThumbnail* v);
  User* user() const;
  void setUser(User* v);

  const std::shared_ptr<UploadOperation>& currentUploadOperation() const { return upload_; }
  void setCurrentUploadOperation(std::shared_ptr<UploadOperation> op) { upload_ = std::move(op); }

  // "%.0f" of dateCreated in seconds since 1970 (nearest whole second); "0" without a date.
  std::string uniqueIdentifier() const;
  // A formatter in the system time zone with the pattern "yyyy-MM-dd HH:mm:ss ZZZ".
  static DateFormatter dateFormatter();

 protected:
  void didChangeValueForKey(const std::string& key) override;

 private:
  std::shared_ptr<UploadOperation> upload_;
};

}  // namespace kv::store
