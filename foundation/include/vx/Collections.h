// The base collection interfaces (vector, association, iterators) and the for-each adapters over them.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "vx/Interface.h"
#include "vx/Variant.h"

namespace vx {

// ---- Base collection interfaces -----------------------------------------------------------------

struct IIterator;
struct IIntfIterator;

struct IVector : virtual IInterface {
  VX_IID("{73EB65BC-8331-4466-A17F-08E5C9C78F61}");
  virtual int32_t GetCount() = 0;
  virtual void Clear() = 0;
  virtual Variant GetItem(int32_t index) = 0;
  virtual void SetItem(int32_t index, const Variant& value) = 0;
};

struct IAssociation : virtual IInterface {
  VX_IID("{17B4E09C-BED9-47BF-AC56-FB56CE8FA8A3}");
  virtual Variant Get(const Variant& key) = 0;
  virtual void Put(const Variant& key, const Variant& value) = 0;
  virtual bool HasKey(const Variant& key) = 0;
  virtual void Clear() = 0;
  virtual std::vector<Variant> GetKeys() = 0;
};

// Stands on its first item after creation; Next and Value at the end raise EvxValidation
// "<where>: iterator is already at EOF".
struct IIterator : virtual IInterface {
  VX_IID("{FCEBDC75-8C96-4025-A0BA-3CB7BFCAD3A4}");
  virtual bool Eof() = 0;
  virtual void Next() = 0;
  virtual Variant Value() = 0;
  virtual Ref<IIterator> GetIterator() = 0;
};

struct IIntfIterator : virtual IIterator {
  VX_IID("{F1426FC0-A4E9-4D90-89D8-09B29CF7DD60}");
  virtual Ref<IInterface> IntfValue() = 0;
  virtual Ref<IIntfIterator> GetIntfIterator() = 0;
};

// For-each adapters: `for (const Variant& v : Items(vector))`, `for (auto& v : Items(iterator))`,
// `for (const Ref<IInterface>& i : IntfItems(intfIterator))`. Each holds a counted reference.
// Walks a vector by index, reading its count at every step; Get yields the element at an index.
template <class Vec, class Value, Value (Vec::*Get)(int32_t)>
class VectorRangeT {
 public:
  explicit VectorRangeT(Ref<Vec> v) : v_(std::move(v)) {}
  class iterator {
   public:
    iterator(Vec* v, int32_t i) : v_(v), i_(i) { Load(); }
    const Value& operator*() const { return cur_; }
    iterator& operator++() {
      ++i_;
      Load();
      return *this;
    }
    bool operator==(const iterator& o) const { return AtEnd() == o.AtEnd(); }

   private:
    bool AtEnd() const { return !v_ || i_ >= v_->GetCount(); }
    void Load() {
      if (!AtEnd()) cur_ = (v_->*Get)(i_);
    }
    Vec* v_;
    int32_t i_;
    Value cur_;
  };
  iterator begin() const { return iterator(v_.get(), 0); }
  iterator end() const { return iterator(nullptr, 0); }

 private:
  Ref<Vec> v_;
};
using VectorRange = VectorRangeT<IVector, Variant, &IVector::GetItem>;
inline VectorRange Items(Ref<IVector> v) { return VectorRange(std::move(v)); }

template <class It, class Value, Value (It::*Get)()>
class IteratorRangeT {
 public:
  explicit IteratorRangeT(Ref<It> it) : it_(std::move(it)) {}
  class iterator {
   public:
    explicit iterator(It* it) : it_(it) { Load(); }
    const Value& operator*() const { return cur_; }
    iterator& operator++() {
      it_->Next();
      Load();
      return *this;
    }
    bool operator==(const iterator& o) const { return AtEnd() == o.AtEnd(); }

   private:
    bool AtEnd() const { return !it_ || it_->Eof(); }
    void Load() {
      if (!AtEnd()) cur_ = (it_->*Get)();
    }
    It* it_;
    Value cur_;
  };
  iterator begin() const { return iterator(it_.get()); }
  iterator end() const { return iterator(nullptr); }

 private:
  Ref<It> it_;
};
using IteratorRange = IteratorRangeT<IIterator, Variant, &IIterator::Value>;
using IntfIteratorRange = IteratorRangeT<IIntfIterator, Ref<IInterface>, &IIntfIterator::IntfValue>;
inline IteratorRange Items(Ref<IIterator> it) { return IteratorRange(std::move(it)); }
inline IntfIteratorRange IntfItems(Ref<IIntfIterator> it) { return IntfIteratorRange(std::move(it)); }

}  // namespace vx
