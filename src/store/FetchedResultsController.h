// FetchedResultsController: a live fetch for a list. performFetch() runs the request; after every
// save of its context and every merge into it, the request runs again and the delegate hears which
// rows were deleted (old index), inserted (new index), moved or updated, between
// controllerWillChangeContent and controllerDidChangeContent. One section.
//
// Lives on the main thread; the context outlives it; the delegate is not owned and must outlive it
// or be cleared.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "platform/NotificationCenter.h"
#include "platform/Result.h"
#include "store/FetchRequest.h"

namespace kv::store {

class Context;
class FetchedResultsController;
class ManagedObject;

enum class FetchedResultsChangeType { kInsert = 1, kDelete = 2, kMove = 3, kUpdate = 4 };

class FetchedResultsControllerDelegate {
 public:
  virtual ~FetchedResultsControllerDelegate() = default;
  virtual void controllerWillChangeContent(FetchedResultsController&) {}
  // kDelete: oldIndex set; kInsert: newIndex set; kUpdate and kMove: both set.
  virtual void controllerDidChangeObject(FetchedResultsController&, ManagedObject*,
                                         std::optional<std::size_t> /*oldIndex*/,
                                         FetchedResultsChangeType,
                                         std::optional<std::size_t> /*newIndex*/) {}
  virtual void controllerDidChangeContent(FetchedResultsController&) {}
};

class FetchedResultsController {
 public:
  FetchedResultsController(Context& context, FetchRequest request);
  ~FetchedResultsController();

  void setDelegate(FetchedResultsControllerDelegate* delegate) { delegate_ = delegate; }
  // Runs the request (a failure is returned; the previous results stay).
  Status performFetch();

  const std::vector<ManagedObject*>& fetchedObjects() const { return objects_; }
  ManagedObject* objectAtIndex(std::size_t index) const { return objects_.at(index); }
  std::optional<std::size_t> indexOfObject(const ManagedObject* object) const;
  const FetchRequest& fetchRequest() const { return request_; }
  Context& managedObjectContext() const { return context_; }

 private:
  void contextDidChange(const struct ContextChanges& changes);

  Context& context_;
  FetchRequest request_;
  FetchedResultsControllerDelegate* delegate_ = nullptr;
  std::vector<ManagedObject*> objects_;
  bool fetched_ = false;
  platform::Subscription subscription_;
};

}  // namespace kv::store
