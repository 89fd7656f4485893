/*
 * Keeps a fetch request's results current for a list. performFetch runs the request through the
 * context and, on its first success, subscribes to the context's change notifications. Each
 * notification reruns the request, swaps in the new list, and compares old with new by object
 * pointer. It then reports deletes, moves, updates and inserts to the delegate, bracketed by the
 * will-change and did-change calls.
 */
#include "store/FetchedResultsController.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>

#include "store/Context.h"
#include "store/ManagedObject.h"

namespace kv::store {

FetchedResultsController::FetchedResultsController(Context& context, FetchRequest request)
    : context_(context), request_(std::move(request)) {}

FetchedResultsController::~FetchedResultsController() = default;

Status FetchedResultsController::performFetch() {
  auto r = context_.executeFetchRequest(request_);
  if (!r) return r.error();
  objects_ = std::move(r).value();
  // Subscribes only once; later calls only refetch. The callback captures this, so it relies on
  // the subscription member going away with the controller.
  if (!fetched_) {
    fetched_ = true;
    subscription_ = context_.observeObjectsDidChange(
        [this](const ContextChanges& changes) { contextDidChange(changes); });
  }
  return Status::Ok();
}

std::optional<std::size_t> FetchedResultsController::indexOfObject(
    const ManagedObject* object) const {
  auto it = std::find(objects_.begin(), objects_.end(), object);
  if (it == objects_.end()) return std::nullopt;
  return static_cast<std::size_t>(it - objects_.begin());
}

void FetchedResultsController::contextDidChange(const ContextChanges& changes) {
  auto r = context_.executeFetchRequest(request_);
  // The move out of objects_ comes after this check, so a failed refetch leaves the old list in
  // place.
  if (!r) return;  // logged by the context; the list keeps what it shows
  std::vector<ManagedObject*> next = std::move(r).value();
  std::vector<ManagedObject*> previous = std::move(objects_);
  objects_ = next;

  std::unordered_map<const ManagedObject*, std::size_t> oldIndex, newIndex;
  for (std::size_t i = 0; i < previous.size(); ++i) oldIndex[previous[i]] = i;
  for (std::size_t i = 0; i < next.size(); ++i) newIndex[next[i]] = i;
  // Only records named in changes.updated can produce kUpdate; a kept row that did not move is
  // otherwise silent.
  std::unordered_set<ObjectID, ObjectIDHash> updated(changes.updated.begin(),
                                                     changes.updated.end());

  struct Change {
    ManagedObject* object;
    std::optional<std::size_t> from;
    FetchedResultsChangeType type;
    std::optional<std::size_t> to;
  };
  std::vector<Change> list;
  // Deletes come first, in ascending old index order, then moves and updates, then inserts in new
  // index order.
  for (std::size_t i = 0; i < previous.size(); ++i) {
    if (!newIndex.count(previous[i]))
      list.push_back({previous[i], i, FetchedResultsChangeType::kDelete, {}});
  }
  // Rows present before and after: a changed relative order is a move, otherwise an update if
  // the record changed.
  std::vector<ManagedObject*> keptOld, keptNew;
  for (ManagedObject* o : previous) {
    if (newIndex.count(o)) keptOld.push_back(o);
  }
  for (ManagedObject* o : next) {
    if (oldIndex.count(o)) keptNew.push_back(o);
  }
  std::unordered_map<const ManagedObject*, std::size_t> keptOldPos;
  for (std::size_t i = 0; i < keptOld.size(); ++i) keptOldPos[keptOld[i]] = i;
  for (std::size_t i = 0; i < keptNew.size(); ++i) {
    ManagedObject* o = keptNew[i];
    // Compares positions among the rows kept on both sides. For old [A,B,C] and new [B,C,A], A, B
    // and C sit at kept positions 0, 1, 2 before and 2, 0, 1 after, so all three are reported as
    // moves.
    if (keptOldPos[o] != i) {
      list.push_back({o, oldIndex[o], FetchedResultsChangeType::kMove, newIndex[o]});
    } else if (updated.count(o->objectID())) {
      list.push_back({o, oldIndex[o], FetchedResultsChangeType::kUpdate, newIndex[o]});
    }
  }
  for (std::size_t i = 0; i < next.size(); ++i) {
    if (!oldIndex.count(next[i]))
      list.push_back({next[i], {}, FetchedResultsChangeType::kInsert, i});
  }
  // Nothing is sent when nothing changed or no delegate is set; objects_ is already updated either
  // way.
  if (list.empty() || !delegate_) return;
  FetchedResultsControllerDelegate* d = delegate_;
  d->controllerWillChangeContent(*this);
  for (const Change& c : list) d->controllerDidChangeObject(*this, c.object, c.from, c.type, c.to);
  d->controllerDidChangeContent(*this);
}

}  // namespace kv::store
