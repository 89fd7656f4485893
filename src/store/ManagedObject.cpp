/*
 * Implements the base record's stored-property access and hands the bookkeeping to the owning
 * context's internals. Every typed getter reads through primitive(), which resolves a fault
 * through the context before indexing values_. Every attribute setter goes through setPrimitive(),
 * which skips equal values, keeps the context's to-one index in step and calls touch().
 * Relationship reads and writes are delegated entirely to the context's internals. Blobs are read
 * lazily per index and cached. Once context_ is null, writes are dropped with a warning, and links
 * between records of different contexts are refused with an error log.
 */
#include "store/ManagedObject.h"

#include "platform/Log.h"
#include "store/Context.h"
#include "store/ContextInternals.h"

namespace kv::store {

ManagedObject::~ManagedObject() = default;

// The base does nothing. Subclasses override it to react to each change of a stored property.
void ManagedObject::didChangeValueForKey(const std::string&) {}

// changed_ is an ordered std::set of property indices, so names come out in index order; for
// example, changed_ {3, 1} yields the name of property 1, then that of property 3.
std::vector<std::string> ManagedObject::changedKeys() const {
  std::vector<std::string> out;
  for (int i : changed_) out.push_back(entity().properties()[static_cast<std::size_t>(i)].name);
  return out;
}

// Without a context the row cannot be read, so the fault flag is only cleared and values_ is
// returned as it stands. index is not range-checked and must be a valid property position of the
// entity.
const Value& ManagedObject::primitive(int index) const {
  if (fault_) {
    if (context_) {
      context_->d_->fire(const_cast<ManagedObject*>(this));
    } else {
      fault_ = false;
    }
  }
  return values_[static_cast<std::size_t>(index)];
}

namespace {
// A record whose deletion was saved or merged has left its context; a late change (an upload
// progress tick for a panorama deleted meanwhile) is dropped rather than written anywhere.
bool detached(const ManagedObject& o, const Context* context) {
  // Any non-null context counts as attached. Only a null context is logged and reported as
  // detached.
  if (context) return false;
  LOG(WARNING) << "ignoring a change of " << o.objectID().uriRepresentation()
               << ", which is no longer in a context";
  return true;
}
}  // namespace

void ManagedObject::setPrimitive(int index, Value v) {
  if (detached(*this, context_)) return;
  // Reading the current value also resolves a fault, so the comparison is against the stored
  // value. An equal value returns before touch(), so no change is recorded and
  // didChangeValueForKey is not reached.
  const Value& current = primitive(index);
  if (current == v) return;
  const PropertyDescription& p = entity().properties()[static_cast<std::size_t>(index)];
  ContextInternals& d = *context_->d_;
  // For a to-one property the object is taken out of the context's index before the value changes
  // and put back after. This way the index is keyed by the new value and never keeps the old one.
  if (p.kind == PropertyKind::kToOne) d.unindex(this);
  values_[static_cast<std::size_t>(index)] = std::move(v);
  if (p.kind == PropertyKind::kToOne) d.index(this);
  d.touch(this, p);
}

Value ManagedObject::valueForKey(std::string_view key) const {
  const PropertyDescription* p = entity().property(key);
  // Unknown keys, properties without a column and kData properties all read as absent (monostate).
  if (!p || !p->hasColumn() || p->kind == PropertyKind::kData) return {};
  return primitive(p->index);
}

std::vector<ManagedObject*> ManagedObject::objectsForRelationship(std::string_view key) const {
  const PropertyDescription* p = entity().property(key);
  // An unknown key, a key that is not a relationship, or an object without a context gives an
  // empty list.
  if (!p || !p->isRelationship() || !context_) return {};
  return context_->d_->related(this, *p);
}

bool ManagedObject::flag(int index) const {
  const Value& v = primitive(index);
  // Only a nonzero int64 reads true. An absent value or a double reads false.
  auto* i = std::get_if<std::int64_t>(&v);
  return i && *i != 0;
}
void ManagedObject::setFlag(int index, bool v) { setPrimitive(index, std::int64_t{v ? 1 : 0}); }

std::optional<std::int64_t> ManagedObject::integer(int index) const {
  const Value& v = primitive(index);
  if (auto* i = std::get_if<std::int64_t>(&v)) return *i;
  // A stored double is truncated toward zero; for example, 2.9 gives 2 and -2.9 gives -2.
  if (auto* d = std::get_if<double>(&v)) return static_cast<std::int64_t>(*d);
  return std::nullopt;
}
void ManagedObject::setInteger(int index, std::optional<std::int64_t> v) {
  // nullopt stores monostate, so the property reads as absent afterwards.
  setPrimitive(index, v ? Value(*v) : Value());
}

std::optional<double> ManagedObject::real(int index) const {
  const Value& v = primitive(index);
  if (auto* d = std::get_if<double>(&v)) return *d;
  if (auto* i = std::get_if<std::int64_t>(&v)) return static_cast<double>(*i);
  return std::nullopt;
}
void ManagedObject::setReal(int index, std::optional<double> v) {
  setPrimitive(index, v ? Value(*v) : Value());
}

std::optional<std::string> ManagedObject::text(int index) const {
  const Value& v = primitive(index);
  if (auto* s = std::get_if<std::string>(&v)) return *s;
  return std::nullopt;
}
void ManagedObject::setText(int index, std::optional<std::string> v) {
  setPrimitive(index, v ? Value(std::move(*v)) : Value());
}

std::optional<Date> ManagedObject::date(int index) const {
  const Value& v = primitive(index);
  if (auto* t = std::get_if<Date>(&v)) return *t;
  return std::nullopt;
}
void ManagedObject::setDate(int index, std::optional<Date> v) {
  setPrimitive(index, v ? Value(*v) : Value());
}

const std::optional<std::vector<std::uint8_t>>& ManagedObject::data(int index) const {
  auto i = static_cast<std::size_t>(index);
  // Each index is loaded at most once. An inserted object has no row to read, and neither does an
  // object without a context, so its slot is just marked loaded and stays nullopt unless it was
  // set.
  if (!blobLoaded_[i]) {
    if (context_ && !inserted_) context_->d_->loadBlob(this, index);
    blobLoaded_[i] = true;
  }
  return blobs_[i];
}

void ManagedObject::setData(int index, std::optional<std::vector<std::uint8_t>> v) {
  if (detached(*this, context_)) return;
  auto i = static_cast<std::size_t>(index);
  // Unlike setPrimitive, there is no equality check here. Every call marks the blob loaded and
  // calls touch().
  blobs_[i] = std::move(v);
  blobLoaded_[i] = true;
  context_->d_->touch(this, entity().properties()[i]);
}

ManagedObject* ManagedObject::toOne(int index) const {
  // A to-one is read as the first entry of the related list, or nullptr when the list is empty.
  if (!context_) return nullptr;
  auto r = context_->d_->related(this, entity().properties()[static_cast<std::size_t>(index)]);
  return r.empty() ? nullptr : r.front();
}

void ManagedObject::setToOne(int index, ManagedObject* target) {
  if (detached(*this, context_)) return;
  // A null target passes this check, which lets the relationship be cleared. A target from another
  // context is refused.
  if (target && target->context_ != context_) {
    LOG(ERROR) << "ignoring a relationship between records of different contexts";
    return;
  }
  context_->d_->setRelationship(this, entity().properties()[static_cast<std::size_t>(index)],
                                target);
}

std::vector<ManagedObject*> ManagedObject::toMany(int index) const {
  if (!context_) return {};
  return context_->d_->related(this, entity().properties()[static_cast<std::size_t>(index)]);
}

void ManagedObject::addToMany(int index, ManagedObject* target) {
  // For to-many edits a null target is ignored without a log message.
  if (detached(*this, context_) || !target) return;
  if (target->context_ != context_) {
    LOG(ERROR) << "ignoring a relationship between records of different contexts";
    return;
  }
  context_->d_->addToMany(this, entity().properties()[static_cast<std::size_t>(index)], target);
}

void ManagedObject::removeFromMany(int index, ManagedObject* target) {
  if (detached(*this, context_) || !target) return;
  if (target->context_ != context_) {
    LOG(ERROR) << "ignoring a relationship between records of different contexts";
    return;
  }
  context_->d_->removeFromMany(this, entity().properties()[static_cast<std::size_t>(index)],
                               target);
}

}  // namespace kv::store
