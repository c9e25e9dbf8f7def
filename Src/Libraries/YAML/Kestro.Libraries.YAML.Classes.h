// The document model of the YAML library: reference-counted nodes (scalars,
// sequences, sets, mappings), the document with its version and tag
// directives. A scalar keeps its value as text and converts on every read.
// A child holds only a non-owning link to the parent it was created under;
// a collection clears that link in each child when it is destroyed.
#pragma once

#include <atomic>
#include <bit>
#include <cstring>
#include <memory>
#include <unordered_set>
#include <vector>

#include "RTL/Kestro.RTL.StringList.h"
#include "Libraries/YAML/Kestro.Libraries.YAML.h"

namespace Kestro::YAML {

class IYAMLMappingPrivate : public virtual IInterface {
 public:
  KS_INTERFACE(IYAMLMappingPrivate, "{F14352DD-0C83-4BDE-988B-C007D0FE93AC}")
  virtual void AddOrSetValue(const std::string& key, const TRef<IYAMLValue>& value) = 0;
  virtual void MergeMapping(const TRef<IYAMLMapping>& source) = 0;
};

class TYAMLValue;
class TYAMLMapping;

// Memory for the nodes of one load: blocks are cut from large chunks, and
// the chunks are freed together once the loader and every node cut from
// them are gone. Thread-safe release: nodes may die on any thread.
class TYAMLNodeArena {
 public:
  TYAMLNodeArena() = default;
  TYAMLNodeArena(const TYAMLNodeArena&) = delete;
  TYAMLNodeArena& operator=(const TYAMLNodeArena&) = delete;
  // A block of `size` bytes (pointer-aligned) that counts as one holder.
  // Only the loader's thread allocates, and only before CloseLoad.
  void* Allocate(size_t size) {
    constexpr uintptr_t mask = alignof(void*) - 1;
    size = (size + mask) & ~mask;
    // Rounded up, the next block may start past the chunk's end (a text
    // filled it to an odd length): that chunk is full.
    const uintptr_t at = (reinterpret_cast<uintptr_t>(FNext) + mask) & ~mask;
    const uintptr_t end = reinterpret_cast<uintptr_t>(FEnd);
    if (at > end || end - at < size) return AllocateInNewChunk(size, true);
    char* p = reinterpret_cast<char*>(at);
    FNext = p + size;
    ++FAllocated;
    return p;
  }
  // Room for `size` bytes of text (no alignment) that lives as long as the
  // nodes do; not a holder. The same rules as Allocate.
  char* AllocateText(size_t size) {
    if (static_cast<size_t>(FEnd - FNext) < size) return static_cast<char*>(AllocateInNewChunk(size, false));
    char* p = FNext;
    FNext += size;
    return p;
  }
  // Drops `count` holders (nodes).
  void Release(int64_t count = 1) noexcept;
  // Ends the load: the blocks cut so far become holders and the loader's own
  // hold ends.
  void CloseLoad() noexcept;

 private:
  ~TYAMLNodeArena();
  void* AllocateInNewChunk(size_t size, bool holder);
  // While the load runs the count holds a large bias (the loader's hold), so
  // that nodes dropped during the load never bring it to zero; the blocks
  // cut are counted in FAllocated and added when the load ends.
  static constexpr int64_t LoadBias = int64_t{1} << 48;
  std::atomic<int64_t> FHolders{LoadBias};
  int64_t FAllocated = 0;
  size_t FChunkBytes = 0;
  std::vector<char*> FChunks;
  char* FNext = nullptr;
  char* FEnd = nullptr;
};

// A load's hold on the arena of the nodes it creates; the hold ends with the
// holder, also when the load fails.
class TYAMLArenaLoad {
 public:
  TYAMLArenaLoad() : Arena(new TYAMLNodeArena()) {}
  TYAMLArenaLoad(const TYAMLArenaLoad&) = delete;
  TYAMLArenaLoad& operator=(const TYAMLArenaLoad&) = delete;
  ~TYAMLArenaLoad() { Arena->CloseLoad(); }
  TYAMLNodeArena* const Arena;
};

// The text of a node or a key in 16 bytes: up to 15 bytes in place; longer
// text in a block of its own, or in the arena of the load that read it (which
// lives as long as that load's nodes). A copy always owns its text.
class alignas(8) TYAMLText {
 public:
  TYAMLText() noexcept { FBytes[15] = 0; }
  explicit TYAMLText(std::string_view text) { Assign(text, nullptr); }
  // Text that does not fit in place goes to the arena (only while loading).
  TYAMLText(std::string_view text, TYAMLNodeArena* arena) { Assign(text, arena); }
  TYAMLText(const TYAMLText& other) { Assign(other.View(), nullptr); }
  TYAMLText(TYAMLText&& other) noexcept {
    std::memcpy(FBytes, other.FBytes, sizeof FBytes);
    other.FBytes[15] = 0;
  }
  TYAMLText& operator=(const TYAMLText& other) {
    if (this != &other) *this = TYAMLText(other);
    return *this;
  }
  TYAMLText& operator=(TYAMLText&& other) noexcept {
    if (this != &other) {
      Free();
      std::memcpy(FBytes, other.FBytes, sizeof FBytes);
      other.FBytes[15] = 0;
    }
    return *this;
  }
  ~TYAMLText() { Free(); }

  std::string_view View() const noexcept {
    const auto tag = static_cast<uint8_t>(FBytes[15]);
    if (tag < 16) return std::string_view(FBytes, tag);
    const char* p;
    uint64_t size;
    std::memcpy(&p, FBytes, sizeof p);
    std::memcpy(&size, FBytes + 8, sizeof size);
    return std::string_view(p, static_cast<size_t>(size & SizeMask));
  }
  operator std::string_view() const noexcept { return View(); }
  bool empty() const noexcept { return FBytes[15] == 0; }
  void clear() noexcept {
    Free();
    FBytes[15] = 0;
  }
  friend bool operator==(const TYAMLText& a, std::string_view b) noexcept { return a.View() == b; }

 private:
  static_assert(std::endian::native == std::endian::little, "the tag byte is the size's top byte");
  static constexpr uint64_t SizeMask = (uint64_t{1} << 56) - 1;
  static constexpr uint8_t OwnedTag = 0x80;
  static constexpr uint8_t ArenaTag = 0x81;
  void Assign(std::string_view text, TYAMLNodeArena* arena);
  void Free() noexcept {
    if (static_cast<uint8_t>(FBytes[15]) == OwnedTag) {
      const char* p;
      std::memcpy(&p, FBytes, sizeof p);
      delete[] p;
    }
  }
  char FBytes[16];
};
static_assert(sizeof(TYAMLText) == 16);

// Creates a node. The reference every object holds while it is being built
// becomes the caller's reference, so no count is touched; the node classes
// have no second construction step to run.
template <class T, class... A>
TRef<T> NewNode(A&&... args) {
  return TRef<T>::Adopt(new T(std::forward<A>(args)...));
}
// The same, with the node's memory taken from a load's arena.
template <class T, class... A>
TRef<T> NewNodeIn(TYAMLNodeArena* arena, A&&... args) {
  return TRef<T>::Adopt(new (arena) T(std::forward<A>(args)...));
}

// Float text of the model: general format, 15 significant digits, "." as
// separator; NaN and the infinities as ".nan", ".inf" and "-.inf", the
// spellings the reader takes back.
std::string YAMLFloatToStr(double value);
// True when YAMLFloatToStr of the number the text reads as gives the text
// back (a plain decimal with a fraction, at most 15 significant digits, not
// below 0.0001), so that writers can copy it without converting.
bool IsCanonicalFloatText(std::string_view text) noexcept;
// False for a float text whose number is beyond the range of a double (it
// converts to nothing a reader or a writer could use); true otherwise.
bool FloatTextInRange(std::string_view text) noexcept;
// The library's own node behind an interface (null for a foreign object).
TYAMLValue* AsNodeObject(IYAMLValue* value);

class TYAMLValue : public Kestro::Core::TInterfacedObject, public virtual IYAMLValue {
 public:
  TYAMLValue(TYAMLValue* parent, TYAMLValueType valueType, std::string_view rawValue, const std::string& tag);
  TYAMLValue(TYAMLValue* parent, TYAMLValueType valueType, std::string_view rawValue,
             const TRef<IYAMLTagInfo>& tagInfo);
  // An untagged scalar read by a load: text that does not fit in the node
  // goes to the load's arena.
  TYAMLValue(TYAMLValue* parent, TYAMLValueType valueType, std::string_view rawValue, TYAMLNodeArena* textArena);
  // A free-standing null node.
  static TRef<TYAMLValue> CreateNull(TYAMLValue* parent = nullptr);

  // Node memory carries a pointer-sized header naming the arena it came from
  // (none for nodes made one by one).
  static void* operator new(size_t size);
  static void* operator new(size_t size, TYAMLNodeArena* arena);
  static void operator delete(void* p) noexcept;
  static void operator delete(void* p, TYAMLNodeArena* arena) noexcept;

  void ClearParent() { FParent = nullptr; }
  // Drops the reference of the collection that holds this node, as Release
  // does; a node nobody else holds is destroyed without an atomic
  // read-modify-write (a document's nodes mostly die this way).
  void ReleaseFromOwner() noexcept;

  // IYAMLValue
  std::string GetComment() const override { return GetCommentRef(); }
  const std::string& GetCommentRef() const { return FExtras ? FExtras->Comment : NoText(); }
  void SetComment(const std::string& text) override {
    if (FExtras || !text.empty()) Extras().Comment = text;
  }
  std::string GetTag() const override { return GetTagRef(); }
  const std::string& GetTagRef() const { return FExtras ? FExtras->Tag : NoText(); }
  TRef<IYAMLTagInfo> GetTagInfo() const override { return FExtras ? FExtras->TagInfo : nullptr; }
  TRef<IYAMLValue> GetParent() const override;
  std::string_view GetRawValue() const override { return FRawValue.View(); }
  TYAMLValueType GetValueType() const override { return FValueType; }
  TRef<IYAMLValue> GetValue(const std::string& key) override;
  int32_t GetCount() const override { return 0; }
  bool IsNull() const override { return FValueType == TYAMLValueType::vtNull; }
  bool IsBoolean() const override { return FValueType == TYAMLValueType::vtBoolean; }
  bool IsInteger() const override { return FValueType == TYAMLValueType::vtInteger; }
  bool IsFloat() const override { return FValueType == TYAMLValueType::vtFloat; }
  bool IsString() const override { return FValueType == TYAMLValueType::vtString; }
  bool IsSequence() const override { return FValueType == TYAMLValueType::vtSequence; }
  bool IsMapping() const override { return FValueType == TYAMLValueType::vtMapping; }
  bool IsSet() const override { return FValueType == TYAMLValueType::vtSet; }
  bool IsScalar() const override { return IsScalarKind(FValueType); }
  bool IsAlias() const override { return FValueType == TYAMLValueType::vtAlias; }
  bool IsTimeStamp() const override { return FValueType == TYAMLValueType::vtTimestamp; }
  bool IsNumeric() const override {
    return FValueType == TYAMLValueType::vtInteger || FValueType == TYAMLValueType::vtFloat;
  }
  bool AsBoolean() const override;
  int64_t AsInteger() const override;
  double AsFloat() const override;
  TCurrency AsCurrency() const override;
  std::string AsString() const override;
  TRef<IYAMLSequence> AsSequence() override;
  TRef<IYAMLMapping> AsMapping() override;
  TRef<IYAMLCollection> AsCollection() override;
  TRef<IYAMLSet> AsSet() override;
  TDateTime AsLocalDateTime() const override;
  TDateTime AsUTCDateTime() const override;
  std::string ToString() const override;
  bool TryGetValue(const std::string& key, TRef<IYAMLValue>& value) override;
  void SetTag(const std::string& tag) override;
  void SetTagInfo(const TRef<IYAMLTagInfo>& tagInfo) override;
  void ClearTag() override;

  // Appends the signed decimal of AsInteger (the stored text itself when it
  // already is that decimal).
  void AppendIntegerDecimal(std::string& out) const;

  // Node-class operations outside the interfaces.
  virtual TRef<IYAMLValue> GetNodes(int32_t index);
  bool IsTaggedAs(std::string_view tagName) const;
  TYAMLValue* FindRoot();
  TYAMLValue* ParentObject() const { return FParent; }
  // Clears the parent link when it points at `parent`.
  void ClearParentIf(const TYAMLValue* parent) {
    if (FParent == parent) FParent = nullptr;
  }
  static bool IsScalarKind(TYAMLValueType t) {
    return t <= TYAMLValueType::vtString || t == TYAMLValueType::vtTimestamp;
  }
  static bool IsCollectionKind(TYAMLValueType t) {
    return t == TYAMLValueType::vtSequence || t == TYAMLValueType::vtMapping || t == TYAMLValueType::vtSet;
  }
  // The node seen through its own interface, without a cast search.
  IYAMLValue* Intf() { return this; }
  // Cast-free views of collections (null for other kinds).
  virtual class TYAMLSequence* AsSequenceObject() { return nullptr; }
  virtual TYAMLMapping* AsMappingObject() { return nullptr; }

 protected:
  void ApplyTagConversion();
  // What few nodes carry, kept apart so that a plain node stays small: its
  // tag (as written and parsed), its comment and a collection's comment
  // lines.
  struct TExtras {
    std::string Tag;
    TRef<IYAMLTagInfo> TagInfo;
    std::string Comment;
    std::unique_ptr<Kestro::Core::TStringList> Comments;
  };
  TExtras& Extras() {
    if (!FExtras) FExtras = std::make_unique<TExtras>();
    return *FExtras;
  }
  static const std::string& NoText() {
    static const std::string empty;
    return empty;
  }

  std::string_view Raw() const { return FRawValue.View(); }

  TYAMLValueType FValueType;
  TYAMLText FRawValue;
  TYAMLValue* FParent;
  std::unique_ptr<TExtras> FExtras;
};

class TYAMLCollection : public TYAMLValue, public virtual IYAMLCollection {
 public:
  using TYAMLValue::TYAMLValue;
  bool GetHasComments() const override { return FExtras && FExtras->Comments && FExtras->Comments->Count() > 0; }
  Kestro::Core::TStringList& GetComments() override;
  void SetComments(const Kestro::Core::TStringList* comments) override;
  void AddComment(const std::string& text) override { GetComments().Add(text); }
  void ClearComments() override {
    if (FExtras) FExtras->Comments.reset();
  }
  TRef<IYAMLSequence> Query(const std::string& path) override;
  bool QuerySingle(const std::string& path, TRef<IYAMLValue>& value) override;
};

class TYAMLSequence : public TYAMLCollection, public virtual IYAMLSequence {
 public:
  TYAMLSequence(TYAMLValue* parent, const std::string& tag, TYAMLValueType kind = TYAMLValueType::vtSequence);
  TYAMLSequence(TYAMLValue* parent, const TRef<IYAMLTagInfo>& tag, TYAMLValueType kind = TYAMLValueType::vtSequence);
  ~TYAMLSequence() override;

  int32_t GetCount() const override { return static_cast<int32_t>(FItems.size()); }
  TRef<IYAMLValue> GetNodes(int32_t index) override { return GetItem(index); }
  TRef<IYAMLValue> GetValue(const std::string& key) override;
  void Clear() override;
  TYAMLSequence* AsSequenceObject() override { return this; }

  TRef<IYAMLValue> GetItem(int32_t index) override;
  std::string GetString(int32_t index) override;
  int32_t GetInt(int32_t index) override;
  int64_t GetLong(int32_t index) override;
  uint64_t GetULong(int32_t index) override;
  double GetFloat(int32_t index) override;
  TCurrency GetCurrency(int32_t index) override;
  TDateTime GetDateTime(int32_t index) override;
  TDateTime GetUtcDateTime(int32_t index) override;
  bool GetBool(int32_t index) override;
  TRef<IYAMLSequence> GetArray(int32_t index) override;
  TRef<IYAMLMapping> GetObj(int32_t index) override;
  void SetString(int32_t index, const std::string& value) override;
  void SetInt(int32_t index, int32_t value) override;
  void SetLong(int32_t index, int64_t value) override;
  void SetULong(int32_t index, uint64_t value) override;
  void SetFloat(int32_t index, double value) override;
  void SetCurrency(int32_t index, TCurrency value) override;
  void SetDateTime(int32_t index, TDateTime value) override;
  void SetUtcDateTime(int32_t index, TDateTime value) override;
  void SetBool(int32_t index, bool value) override;
  void SetArray(int32_t index, const TRef<IYAMLSequence>& value) override;
  void SetObject(int32_t index, const TRef<IYAMLMapping>& value) override;
  void AddValue(const TRef<IYAMLValue>& value) override;
  TRef<IYAMLValue> AddValue(bool value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(bool value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(int32_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(int32_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(uint32_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(uint32_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(int64_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(int64_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(uint64_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(uint64_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(float value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(float value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(double value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(double value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddCurrencyValue(TCurrency value, const std::string& tag) override;
  TRef<IYAMLValue> AddCurrencyValue(TCurrency value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(const std::string& value, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(const std::string& value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddValue(TDateTime value, bool isUTC, const std::string& tag) override;
  TRef<IYAMLValue> AddValue(TDateTime value, bool isUTC, const TRef<IYAMLTagInfo>& tag) override;
  using IYAMLSequence::AddValue;
  TRef<IYAMLMapping> AddMapping(const std::string& tag) override;
  TRef<IYAMLMapping> AddMapping(const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLSequence> AddSequence(const std::string& tag) override;
  TRef<IYAMLSequence> AddSequence(const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLSet> AddSet(const std::string& tag) override;
  TRef<IYAMLSet> AddSet(const TRef<IYAMLTagInfo>& tag) override;

  // Appends a node of this library (a set applies its member rule); false
  // when the node was dropped.
  virtual bool AddNode(TRef<TYAMLValue> node);
  // Appends `count` nodes made for this plain sequence, moving them.
  void TakeItems(TRef<TYAMLValue>* first, size_t count);
  const std::vector<TRef<TYAMLValue>>& Items() const { return FItems; }

 protected:
  TYAMLValue* CheckedItem(int32_t index) const;
  template <class T>
  TRef<IYAMLValue> AddTyped(T value, const std::string& tag);
  template <class T>
  TRef<IYAMLValue> AddTyped(T value, const TRef<IYAMLTagInfo>& tag);
  void Replace(int32_t index, TRef<TYAMLValue> node);

  std::vector<TRef<TYAMLValue>> FItems;
};

class TYAMLSet : public TYAMLSequence, public virtual IYAMLSet {
 public:
  TYAMLSet(TYAMLValue* parent, const std::string& tag) : TYAMLSequence(parent, tag, TYAMLValueType::vtSet) {}
  TYAMLSet(TYAMLValue* parent, const TRef<IYAMLTagInfo>& tag) : TYAMLSequence(parent, tag, TYAMLValueType::vtSet) {}
  void Clear() override;
  bool AddNode(TRef<TYAMLValue> node) override;
  void AddValue(const TRef<IYAMLValue>& value) override;
  using TYAMLSequence::AddValue;

 private:
  std::unordered_set<std::string> FValues;  // member texts, lower-cased
};

class TYAMLMapping : public TYAMLCollection, public IYAMLMappingPrivate, public virtual IYAMLMapping {
 public:
  TYAMLMapping(TYAMLValue* parent, const std::string& tag);
  TYAMLMapping(TYAMLValue* parent, const TRef<IYAMLTagInfo>& tag);
  ~TYAMLMapping() override;

  int32_t GetCount() const override { return static_cast<int32_t>(FPairs.size()); }
  TRef<IYAMLValue> GetNodes(int32_t index) override;
  TRef<IYAMLValue> GetValue(const std::string& key) override;
  bool TryGetValue(const std::string& key, TRef<IYAMLValue>& value) override;
  void Clear() override;
  TYAMLMapping* AsMappingObject() override { return this; }

  std::string GetKey(int32_t index) const override;
  std::string GetObjectString(const std::string& key) override;
  int32_t GetObjectInt(const std::string& key) override;
  int64_t GetObjectLong(const std::string& key) override;
  uint64_t GetObjectULong(const std::string& key) override;
  double GetObjectFloat(const std::string& key) override;
  TCurrency GetObjectCurrency(const std::string& key) override;
  TDateTime GetObjectDateTime(const std::string& key) override;
  TDateTime GetObjectUtcDateTime(const std::string& key) override;
  bool GetObjectBool(const std::string& key) override;
  TRef<IYAMLSequence> GetArray(const std::string& key) override;
  TRef<IYAMLMapping> GetObj(const std::string& key) override;
  void SetObjectString(const std::string& key, const std::string& value) override;
  void SetObjectInt(const std::string& key, int32_t value) override;
  void SetObjectLong(const std::string& key, int64_t value) override;
  void SetObjectULong(const std::string& key, uint64_t value) override;
  void SetObjectFloat(const std::string& key, double value) override;
  void SetObjectCurrency(const std::string& key, TCurrency value) override;
  void SetObjectDateTime(const std::string& key, TDateTime value) override;
  void SetObjectUtcDateTime(const std::string& key, TDateTime value) override;
  void SetObjectBool(const std::string& key, bool value) override;
  void SetArray(const std::string& key, const TRef<IYAMLSequence>& value) override;
  void SetObject(const std::string& key, const TRef<IYAMLMapping>& value) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, bool value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, bool value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, int32_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, int32_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint32_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint32_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, int64_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, int64_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint64_t value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, uint64_t value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, float value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, float value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, double value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, double value, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetCurrencyValue(const std::string& key, TCurrency value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetCurrencyValue(const std::string& key, TCurrency value,
                                         const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, const std::string& value, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, const std::string& value,
                                 const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, TDateTime value, bool isUTC, const std::string& tag) override;
  TRef<IYAMLValue> AddOrSetValue(const std::string& key, TDateTime value, bool isUTC,
                                 const TRef<IYAMLTagInfo>& tag) override;
  using IYAMLMapping::AddOrSetValue;
  TRef<IYAMLSequence> AddOrSetSequence(const std::string& key, const std::string& tag) override;
  TRef<IYAMLSequence> AddOrSetSequence(const std::string& key, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLMapping> AddOrSetMapping(const std::string& key, const std::string& tag) override;
  TRef<IYAMLMapping> AddOrSetMapping(const std::string& key, const TRef<IYAMLTagInfo>& tag) override;
  TRef<IYAMLSet> AddOrSetSet(const std::string& key, const std::string& tag) override;
  TRef<IYAMLSet> AddOrSetSet(const std::string& key, const TRef<IYAMLTagInfo>& tag) override;
  bool ContainsKey(const std::string& key) const override { return Find(key) >= 0; }
  bool Contains(const std::string& key) const override { return Find(key) >= 0; }

  // IYAMLMappingPrivate
  void AddOrSetValue(const std::string& key, const TRef<IYAMLValue>& value) override;
  void MergeMapping(const TRef<IYAMLMapping>& source) override;

  // Library-internal: store a node of this library under a key.
  void Store(std::string_view key, TRef<TYAMLValue> node);
  using TPair = std::pair<TYAMLText, TRef<TYAMLValue>>;
  // Store of a pair, moved from.
  void Store(TPair& pair);
  // Stores `count` pairs in their order, moving them (a repeated key takes
  // the later value at the first one's place, as Store does).
  void StorePairs(TPair* first, size_t count);
  TYAMLValue* FindNode(std::string_view key) const {
    int32_t i = Find(key);
    return i >= 0 ? FPairs[static_cast<size_t>(i)].second.Get() : nullptr;
  }
  void MergeFrom(TYAMLMapping& source);
  const std::vector<TPair>& Pairs() const { return FPairs; }

 private:
  int32_t Find(std::string_view key) const;
  void Rehash();
  TYAMLValue* Missing(const std::string& key, TRef<TYAMLValue> def);

  std::vector<TPair> FPairs;
  // Open-addressing index of FPairs, built once the mapping has more than a
  // few keys: element 0 holds the number of slots, the slots follow (each
  // holds a position + 1, or 0 when free).
  std::unique_ptr<uint32_t[]> FIndex;
  size_t IndexSlots() const { return FIndex ? FIndex[0] : 0; }
  uint32_t& Slot(size_t s) const { return FIndex[1 + s]; }
};

class TYAMLVersionDirective : public Kestro::Core::TInterfacedObject, public IYAMLVersionDirective {
 public:
  TYAMLVersionDirective(int32_t major, int32_t minor) : FMajor(major), FMinor(minor) {}
  static TRef<IYAMLVersionDirective> YAML_1_1();
  static TRef<IYAMLVersionDirective> YAML_1_2();
  int32_t GetMajor() const override { return FMajor; }
  int32_t GetMinor() const override { return FMinor; }
  std::string ToString() const override;
  bool IsCompatible(const TRef<IYAMLVersionDirective>& other) const override;

 private:
  int32_t FMajor, FMinor;
};

class TYAMLTagDirective : public Kestro::Core::TInterfacedObject, public IYAMLTagDirective {
 public:
  TYAMLTagDirective(std::string handle, std::string prefix) : FHandle(std::move(handle)), FPrefix(std::move(prefix)) {}
  std::string GetHandle() const override { return FHandle; }
  std::string GetPrefix() const override { return FPrefix; }
  std::string ToString() const override { return FHandle + " " + FPrefix; }

 private:
  std::string FHandle, FPrefix;
};

// The tag handles every document starts with: "!" and "!!".
void AddDefaultTagDirectives(TYAMLTagDirectives& directives);

class TYAMLDocument : public Kestro::Core::TInterfacedObject, public IYAMLDocument {
 public:
  TYAMLDocument();
  TYAMLDocument(TRef<IYAMLValue> root, TRef<IYAMLVersionDirective> version, const TYAMLTagDirectives* tagDirectives);
  TRef<IYAMLVersionDirective> GetVersion() const override { return FYAMLVersion; }
  TRef<IYAMLEmitOptions> GetOptions() const override { return FOptions; }
  TRef<IYAMLValue> GetRoot() const override { return FRoot; }
  bool GetIsMapping() const override { return FRoot->IsMapping(); }
  bool GetIsSequence() const override { return FRoot->IsSequence(); }
  bool GetIsSet() const override { return FRoot->IsSet(); }
  bool GetIsScalar() const override { return FRoot->IsScalar(); }
  bool GetIsNull() const override { return FRoot->IsNull(); }
  TYAMLTagDirectives& GetTagDirectives() override;
  void WriteToFile(const std::string& fileName) override;
  std::string ToYAMLString() override;
  TRef<IYAMLMapping> AsMapping() override { return FRoot->AsMapping(); }
  TRef<IYAMLSequence> AsSequence() override { return FRoot->AsSequence(); }
  TRef<IYAMLSet> AsSet() override { return FRoot->AsSet(); }
  TRef<IYAMLSequence> Query(const std::string& path) override;
  bool QuerySingle(const std::string& path, TRef<IYAMLValue>& value) override;
  // Null until asked for.
  const TYAMLTagDirectives* TagDirectivesIfAny() const { return FTagDirectives.get(); }

 private:
  TRef<IYAMLValue> FRoot;
  TRef<IYAMLEmitOptions> FOptions;
  TRef<IYAMLVersionDirective> FYAMLVersion;
  std::unique_ptr<TYAMLTagDirectives> FTagDirectives;
};

}  // namespace Kestro::YAML
