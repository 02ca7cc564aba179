// The COM server frame driven with this program's own classes through the
// real templates: object counts over factory and object lives, the
// QueryInterface table, aggregation, LockServer, allocation failures and
// exceptions at the boundary, the class identifiers, the shared GDI+
// start-up, concurrent use from many threads and the once-only module
// start-up (in fresh child processes, since it happens once per process).
// test-timeout: 180
#include <windows.h>
#include <objidl.h>
#include <ocidl.h>
#include <shobjidl.h>

#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "foundation/LogFile.h"
#include "foundation/ScopedLock.h"
#include "foundation/com/ComServer.h"
#include "support/ChildProcess.h"
#include "support/TempFolder.h"

namespace {

// Counts widgets separately from the DLL's own object count, so a test can tell that the
// destructor really ran and not just that the frame's number went down. Atomic because the thread
// tests make and destroy widgets at the same time.
std::atomic<int> liveWidgets{0};

// A class with two interfaces, listed in the order the frame answers
// IUnknown by: IPersistFile first.
class TestWidget final : public ComObject<TestWidget, IPersistFile, IObjectWithSite> {
 public:
  TestWidget() { ++liveWidgets; }
  ~TestWidget() override { --liveWidgets; }

  // IPersist
  STDMETHODIMP GetClassID(CLSID* clsid) override {
    if (clsid == nullptr) return E_POINTER;
    *clsid = kClsidShellFileIconUser;
    return S_OK;
  }
  // IPersistFile
  STDMETHODIMP IsDirty() override { return S_FALSE; }
  // The answers of these stubs do not matter: the tests use a widget only through AddRef, Release
  // and QueryInterface. They exist so that the class is not abstract.
  STDMETHODIMP Load(LPCOLESTR, DWORD) override { return S_OK; }
  STDMETHODIMP Save(LPCOLESTR, BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP SaveCompleted(LPCOLESTR) override { return S_OK; }
  STDMETHODIMP GetCurFile(LPOLESTR*) override { return E_NOTIMPL; }
  // IObjectWithSite
  STDMETHODIMP SetSite(IUnknown*) override { return S_OK; }
  STDMETHODIMP GetSite(REFIID, void** site) override {
    if (site != nullptr) *site = nullptr;
    return E_FAIL;
  }
};

// A class whose memory cannot be had.
class UnallocatableObject final : public ComObject<UnallocatableObject, IObjectWithSite> {
 public:
  // Must stay noexcept: only then does a new expression test the result for null and skip the
  // constructor. Without it the constructor would run on a null address. Declaring this form also
  // hides the global ones, so the class can be allocated only through the nothrow form.
  static void* operator new(size_t, const std::nothrow_t&) noexcept { return nullptr; }
  static void operator delete(void* p) noexcept { ::operator delete(p); }
  STDMETHODIMP SetSite(IUnknown*) override { return S_OK; }
  STDMETHODIMP GetSite(REFIID, void**) override { return E_FAIL; }
};

// A class whose constructor throws (an allocation in a member, a failure).
template <class Exception>
class ThrowingObject final : public ComObject<ThrowingObject<Exception>, IObjectWithSite> {
 public:
  // The base class is already built when this throws, so unwinding has to destroy it and take back
  // whatever it counted. The boundary test checks that by expecting only the factory in the count
  // afterwards.
  ThrowingObject() { throw Exception(); }
  STDMETHODIMP SetSite(IUnknown*) override { return S_OK; }
  STDMETHODIMP GetSite(REFIID, void**) override { return E_FAIL; }
};

// Derived from runtime_error and not from bad_alloc, so it takes the general path to E_FAIL
// instead of E_OUTOFMEMORY. It needs a default constructor because ThrowingObject throws
// Exception().
struct TestFailure : std::runtime_error {
  TestFailure() : std::runtime_error("test failure") {}
};

// The widget uses one of the program's own class indexes; the failing classes use others. The
// index goes into the last byte of the first group, so 0x41 gives 581FFA41. These constants have
// static storage, which the tables below rely on when they keep their addresses.
constexpr GUID kWidgetClsid = ClsidForIndex(kClsidIndexFileIconUser);
constexpr GUID kUnallocatableClsid = ClsidForIndex(0x41);
constexpr GUID kBadAllocClsid = ClsidForIndex(0x42);
constexpr GUID kFailingClsid = ClsidForIndex(0x43);

// Pairs each class identifier with the function that makes its factory. A class left out of this
// table is answered with CLASS_E_CLASSNOTAVAILABLE, even if its identifier is a valid one of the
// program.
const ClassBinding kTestClasses[] = {
    {&kWidgetClsid, CreateClassFactory<TestWidget>},
    {&kUnallocatableClsid, CreateClassFactory<UnallocatableObject>},
    {&kBadAllocClsid, CreateClassFactory<ThrowingObject<std::bad_alloc>>},
    {&kFailingClsid, CreateClassFactory<ThrowingObject<TestFailure>>},
};
// No log file: the log object is made, but these tests leave the
// application-data folder to the log's own tests.
const ModuleDefinition kTestModule = MakeModuleDefinition(nullptr, kTestClasses);

// This program's DllGetClassObject, written as a DLL writes it.
HRESULT GetTestClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  // The first call in a process also runs the module start-up for kTestModule, before the class is
  // served. The child tests at the end depend on this.
  return ServeClassObject(kTestModule, rclsid, riid, ppv);
}

// Returns a factory with one reference, which the caller must release. On failure it records the
// error and returns null, so callers check the pointer with ASSERT_NE before using it. ASSERT_EQ
// cannot be used in here, since it returns without a value.
IClassFactory* GetWidgetFactory() {
  IClassFactory* factory = nullptr;
  EXPECT_EQ(S_OK, GetTestClassObject(kWidgetClsid, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)));
  return factory;
}

// Every test starts and must end with no live object.
class ComFrameTest : public ::testing::Test {
 protected:
  // The count belongs to the whole process, so an object leaked elsewhere would shift the numbers
  // in this test. ASSERT stops the test before its body runs on a wrong starting count.
  void SetUp() override { ASSERT_EQ(0, DllObjectCountNow()); }
  void TearDown() override {
    EXPECT_EQ(0, DllObjectCountNow());
    EXPECT_EQ(0, liveWidgets.load());
  }
};

TEST_F(ComFrameTest, FactoryHoldsTheDllUntilReleased) {
  EXPECT_EQ(S_OK, DllCanUnloadNow());
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  EXPECT_EQ(1, DllObjectCountNow());
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  // Creation leaves one reference, so the counts run 1, 2, 1, 0. The DLL is held by the factory
  // being alive, however many references it has, and is free at the moment the last one goes.
  EXPECT_EQ(2u, factory->AddRef());
  EXPECT_EQ(1u, factory->Release());
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  EXPECT_EQ(0u, factory->Release());
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(ComFrameTest, EveryCallMakesANewFactory) {
  IClassFactory* first = GetWidgetFactory();
  IClassFactory* second = GetWidgetFactory();
  ASSERT_NE(nullptr, first);
  ASSERT_NE(nullptr, second);
  // The addresses can be compared only because both factories are still alive; after a release the
  // allocator could hand out the same address again.
  EXPECT_NE(first, second);
  EXPECT_EQ(2, DllObjectCountNow());
  first->Release();
  second->Release();
}

TEST_F(ComFrameTest, ObjectAndFactoryAreCountedApart) {
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  IPersistFile* widget = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPersistFile,
                                          reinterpret_cast<void**>(&widget)));
  // One for the factory and one for the widget. The pointer to the widget adds nothing, since
  // references are not what the DLL count measures.
  EXPECT_EQ(2, DllObjectCountNow());
  EXPECT_EQ(1, liveWidgets.load());
  // The object outlives its factory and keeps the DLL loaded.
  factory->Release();
  EXPECT_EQ(1, DllObjectCountNow());
  EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  EXPECT_EQ(0u, widget->Release());
  EXPECT_EQ(0, liveWidgets.load());
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(ComFrameTest, FactoryAnswersOnlyIUnknownAndIClassFactory) {
  // Starts as a non-null dummy, so that finding null afterwards proves the failing call wrote to
  // it. The other failure tests use the same trick. The dummy must never be dereferenced.
  void* out = reinterpret_cast<void*>(1);
  // IClassFactory2 extends IClassFactory, so this asks for more than the factory has, and must be
  // refused even though the base interface is there.
  EXPECT_EQ(E_NOINTERFACE, GetTestClassObject(kWidgetClsid, IID_IClassFactory2, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(S_OK, DllCanUnloadNow());

  IUnknown* unknown = nullptr;
  ASSERT_EQ(S_OK, GetTestClassObject(kWidgetClsid, IID_IUnknown,
                                     reinterpret_cast<void**>(&unknown)));
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, unknown->QueryInterface(IID_IClassFactory, reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(static_cast<IUnknown*>(factory), unknown);
  out = reinterpret_cast<void*>(1);
  EXPECT_EQ(E_NOINTERFACE, unknown->QueryInterface(IID_IPersistFile, &out));
  EXPECT_EQ(nullptr, out);
  factory->Release();
  // The factory had two references, one from GetTestClassObject and one from QueryInterface. The
  // refused query added none, so this second release is the last.
  EXPECT_EQ(0u, unknown->Release());
}

TEST_F(ComFrameTest, UnknownClassIsNotAvailable) {
  void* out = reinterpret_cast<void*>(1);
  // A real identifier of the program that kTestClasses does not bind, so the refusal comes from
  // the table and not from a malformed identifier.
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE,
            GetTestClassObject(ClsidForIndex(kClsidIndexDoneOverlay), IID_IClassFactory, &out));
  EXPECT_EQ(nullptr, out);
  // Compared in all 16 bytes: a change in the last byte is another class.
  GUID nearly = kWidgetClsid;
  // Flips the lowest bit of the last byte, 0x89 to 0x88, and leaves the other fifteen as they are.
  nearly.Data4[7] ^= 1;
  EXPECT_EQ(CLASS_E_CLASSNOTAVAILABLE, GetTestClassObject(nearly, IID_IClassFactory, &out));
  // Start-up does not depend on finding the class. When this test runs alone, the two refused
  // calls above are the only ones that can have started the module.
  EXPECT_TRUE(IsModuleInitialized());
}

TEST_F(ComFrameTest, LockServerDoesNotHoldTheDll) {
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  // The call succeeds but the count stays at 1, which is the factory itself. That is why the test
  // can leave out LockServer(FALSE) and still end with the DLL free to unload.
  EXPECT_EQ(S_OK, factory->LockServer(TRUE));
  EXPECT_EQ(1, DllObjectCountNow());
  factory->Release();
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

TEST_F(ComFrameTest, AggregationIsRefused) {
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  IUnknown* outer = factory;  // any object stands in for the outer one
  void* out = reinterpret_cast<void*>(1);
  // Asks for IID_IUnknown, the one interface COM lets an aggregating caller request, so the
  // refusal can only be due to the outer object.
  EXPECT_EQ(CLASS_E_NOAGGREGATION, factory->CreateInstance(outer, IID_IUnknown, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, liveWidgets.load());
  EXPECT_EQ(1, DllObjectCountNow());
  factory->Release();
}

TEST_F(ComFrameTest, ObjectNotOfferingTheInterfaceIsDestroyed) {
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  void* out = reinterpret_cast<void*>(1);
  // IContextMenu is not in TestWidget's interface list. The caller gets no pointer it could
  // release, so any widget made for the query must be destroyed by the frame itself; the count of
  // 1 afterwards is the factory.
  EXPECT_EQ(E_NOINTERFACE, factory->CreateInstance(nullptr, IID_IContextMenu, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(0, liveWidgets.load());
  EXPECT_EQ(1, DllObjectCountNow());
  factory->Release();
}

TEST_F(ComFrameTest, QueryInterfaceFollowsTheInterfaceList) {
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  IPersistFile* file = nullptr;
  ASSERT_EQ(S_OK, factory->CreateInstance(nullptr, IID_IPersistFile,
                                          reinterpret_cast<void**>(&file)));
  factory->Release();

  IUnknown* unknown = nullptr;
  IObjectWithSite* site = nullptr;
  ASSERT_EQ(S_OK, file->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&unknown)));
  ASSERT_EQ(S_OK, file->QueryInterface(IID_IObjectWithSite, reinterpret_cast<void**>(&site)));
  // IUnknown is the first interface listed, from whichever part it is asked.
  EXPECT_EQ(static_cast<void*>(file), static_cast<void*>(unknown));
  IUnknown* again = nullptr;
  // COM's identity rule: two pointers belong to the same object exactly when their IUnknown
  // pointers are equal. Asking through the second interface must therefore give the same address
  // as asking through the first.
  ASSERT_EQ(S_OK, site->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&again)));
  EXPECT_EQ(unknown, again);
  // Each listed interface is a base subobject with its own place in the widget, so the two
  // pointers differ though the object is one. The casts to void* compare raw addresses; the two
  // interface types could not be compared directly.
  EXPECT_NE(static_cast<void*>(site), static_cast<void*>(file));
  // A base interface that is not listed is not answered.
  void* out = reinterpret_cast<void*>(1);
  // IPersistFile derives from IPersist, so the widget does implement it in C++. Only the
  // template's list decides what QueryInterface answers, so a class that needs IPersist answered
  // has to list it.
  EXPECT_EQ(E_NOINTERFACE, site->QueryInterface(IID_IPersist, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(E_POINTER, site->QueryInterface(IID_IUnknown, nullptr));

  // One count for the object, shared by its parts: the creator's reference
  // and three from the queries.
  EXPECT_EQ(5u, file->AddRef());
  EXPECT_EQ(4u, file->Release());
  // Each pointer now gives back its own reference, through different parts of the object: 3 left
  // after file, 2 after site, 1 after again, and 0 after unknown, which destroys the widget. The
  // refused queries above took no reference.
  EXPECT_EQ(3u, file->Release());
  EXPECT_EQ(2u, site->Release());
  EXPECT_EQ(1u, again->Release());
  EXPECT_EQ(1, liveWidgets.load());
  EXPECT_EQ(0u, unknown->Release());
  EXPECT_EQ(0, liveWidgets.load());
}

TEST_F(ComFrameTest, NullOutPointerAnswersEPointer) {
  EXPECT_EQ(E_POINTER, GetTestClassObject(kWidgetClsid, IID_IClassFactory, nullptr));
  // Goes round ServeClassObject, so the factory function's own handling of a null pointer is
  // tested and not hidden by a check made earlier.
  EXPECT_EQ(E_POINTER, CreateClassFactory<TestWidget>(IID_IClassFactory, nullptr));
  IClassFactory* factory = GetWidgetFactory();
  ASSERT_NE(nullptr, factory);
  EXPECT_EQ(E_POINTER, factory->QueryInterface(IID_IUnknown, nullptr));
  EXPECT_EQ(E_POINTER, factory->CreateInstance(nullptr, IID_IPersistFile, nullptr));
  EXPECT_EQ(0, liveWidgets.load());
  factory->Release();
}

// The name becomes the last part of the test's name, so it may hold only letters, digits and
// underscores and must be unique in its table. The identifier is kept as a pointer and has to
// point to a constant that outlives the tests.
struct BoundaryCase {
  const char* name;
  const GUID* clsid;
  HRESULT expected;
};

const BoundaryCase kBoundaryCases[] = {
    {"AllocationFails", &kUnallocatableClsid, E_OUTOFMEMORY},
    {"ConstructorRunsOutOfMemory", &kBadAllocClsid, E_OUTOFMEMORY},
    {"ConstructorThrows", &kFailingClsid, E_FAIL},
};

// Deriving from ComFrameTest brings its SetUp and TearDown along, so every failure case is also
// checked for leaked objects.
class ComFrameBoundaryTest : public ComFrameTest,
                             public ::testing::WithParamInterface<BoundaryCase> {};

TEST_P(ComFrameBoundaryTest, FailureBecomesAnHResultAndCountsNothing) {
  IClassFactory* factory = nullptr;
  // Getting the factory has to succeed for the failing classes too: nothing of the class itself is
  // allocated or constructed until CreateInstance.
  ASSERT_EQ(S_OK, GetTestClassObject(*GetParam().clsid, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)));
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(GetParam().expected, factory->CreateInstance(nullptr, IID_IObjectWithSite, &out));
  EXPECT_EQ(nullptr, out);
  EXPECT_EQ(1, DllObjectCountNow());
  factory->Release();
}

INSTANTIATE_TEST_SUITE_P(Cases, ComFrameBoundaryTest, ::testing::ValuesIn(kBoundaryCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ComFrameTest, ManyThreadsMakeAndDropFactoriesAndObjects) {
  constexpr int kThreads = 8;
  constexpr int kRounds = 400;
  std::atomic<int> ready{0};
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      // Start gate: each thread reports in and spins until all eight have done so. Without it the
      // first threads could be through many rounds before the last one begins, and few calls would
      // overlap.
      ++ready;
      while (ready.load() < kThreads) {
      }
      for (int i = 0; i < kRounds; ++i) {
        IClassFactory* factory = nullptr;
        if (FAILED(GetTestClassObject(kWidgetClsid, IID_IClassFactory,
                                      reinterpret_cast<void**>(&factory)))) {
          ++failures;
          // There is no factory to use or release after a failure, so the round is skipped.
          // Failures are only counted here and judged once after the join.
          continue;
        }
        IPersistFile* widget = nullptr;
        if (SUCCEEDED(factory->CreateInstance(nullptr, IID_IPersistFile,
                                              reinterpret_cast<void**>(&widget)))) {
          // Takes the widget from 1 reference to 2, then to 1 and to 0, so the second Release
          // destroys it on this thread while others are making theirs. In all there are 8 x 400 =
          // 3200 such rounds.
          widget->AddRef();
          widget->Release();
          widget->Release();
        } else {
          ++failures;
        }
        factory->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, failures.load());
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

// Counts from many threads at once, with nothing else between the changes
// (no log object, so the refresh after each change is a lock and a test).
TEST_F(ComFrameTest, ObjectCountSurvivesContention) {
  // Start-up makes the log only once per process, so if it has already run, the tests after this
  // one in the same process go on without a log.
  DestroyLog();
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 50000; ++i) {
        RefCountedObject a;
        // The copy must count as an object of its own. If it did not, each round would add 1 and
        // take away 2, and the 400000 rounds would end far below zero.
        RefCountedObject b(a);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, DllObjectCountNow());
}

TEST_F(ComFrameTest, ReferenceCountSurvivesContention) {
  IPersistFile* widget = nullptr;
  // Made without a factory. This thread keeps the creator's reference through the whole test, so
  // the count moves between 1 and 9 and no worker can destroy the widget while others use it.
  ASSERT_EQ(S_OK, CreateComObject<TestWidget>(IID_IPersistFile, reinterpret_cast<void**>(&widget)));
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([widget] {
      for (int i = 0; i < 50000; ++i) {
        widget->AddRef();
        widget->Release();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(1, liveWidgets.load());
  // A lost increment or decrement would leave a count other than 1 here, so this release would not
  // return 0; a count that fell to 0 too early would already show in liveWidgets.
  EXPECT_EQ(0u, widget->Release());
}

// The command sender holds a RefCountedObject as a local for its run.
TEST_F(ComFrameTest, LocalRefCountedObjectHoldsTheDll) {
  {
    RefCountedObject worker;
    EXPECT_EQ(S_FALSE, DllCanUnloadNow());
  }
  EXPECT_EQ(S_OK, DllCanUnloadNow());
}

// ---------------------------------------------------------------------------
// Class identifiers and version

struct ClsidTextCase {
  const char* name;
  unsigned index;
  const wchar_t* expected;
};

// Only the last two hex digits of the first group change with the index: 10 gives 0A, zero-padded
// and in upper case, and 255 gives FF. 256 does not fit in one byte and comes out as 00, so
// indexes that differ by 256 name the same class.
const ClsidTextCase kClsidTextCases[] = {
    {"Index0", 0, L"{581FFA00-FC33-0009-0502-95003A5CDE89}"},
    {"Index3", 3, L"{581FFA03-FC33-0009-0502-95003A5CDE89}"},
    {"Index6", 6, L"{581FFA06-FC33-0009-0502-95003A5CDE89}"},
    {"Index10UpperCaseHex", 10, L"{581FFA0A-FC33-0009-0502-95003A5CDE89}"},
    {"Index255", 255, L"{581FFAFF-FC33-0009-0502-95003A5CDE89}"},
    {"Index256WrapsToIndex0", 256, L"{581FFA00-FC33-0009-0502-95003A5CDE89}"},
};

class ClsidTextTest : public ::testing::TestWithParam<ClsidTextCase> {};

TEST_P(ClsidTextTest, TextAndGuidAgree) {
  const ClsidTextCase& c = GetParam();
  EXPECT_EQ(std::wstring(c.expected), MakeClsidString(c.index));
  // The GUID constant is exactly the GUID that the text spells.
  GUID parsed = {};
  // Windows does the parsing, which makes this an independent check of the GUID's field layout and
  // byte order, and not a comparison of the program's code with itself.
  ASSERT_EQ(S_OK, CLSIDFromString(const_cast<wchar_t*>(c.expected), &parsed));
  EXPECT_TRUE(IsEqualGUID(parsed, ClsidForIndex(c.index)));
}

INSTANTIATE_TEST_SUITE_P(Cases, ClsidTextTest, ::testing::ValuesIn(kClsidTextCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(ClsidStringsTest, EveryClassTextMatchesItsGuid) {
  // Must be in index order, since entry i is compared with ClsidStrings[i]; two entries swapped
  // would fail. If kClsidCount grows without a new entry here, the extra element is an all-zero
  // GUID and the comparison fails as well.
  const GUID named[kClsidCount] = {
      kClsidShellContextMenuUser,     kClsidShellFileIconUser,       kClsidShellRWFolderOverlayIcon,
      kClsidShellROFolderOverlayIcon, kClsidShellDoneOverlayIcon,    kClsidShellContextMenuMachine,
      kClsidShellFileIconMachine};
  for (unsigned i = 0; i < kClsidCount; ++i) {
    EXPECT_EQ(MakeClsidString(i), std::wstring(ClsidStrings[i])) << i;
    GUID parsed = {};
    ASSERT_EQ(S_OK, CLSIDFromString(const_cast<wchar_t*>(ClsidStrings[i]), &parsed)) << i;
    EXPECT_TRUE(IsEqualGUID(parsed, named[i])) << i;
  }
}

// A change of the program's version has to be made here too.
TEST(VersionStringTest, IsTwoFiveNine) { EXPECT_EQ(L"2.5.9", GetVersionString()); }

// ---------------------------------------------------------------------------
// GDI+ start-up

// Counts start-ups and shut-downs and checks that they alternate.
struct GdiplusCalls {
  // Static because the entry points are plain function pointers with no object to carry state.
  // Atomic because GdiplusUser objects on many threads reach these functions. GdiplusUserTest
  // resets the counters it needs before each test.
  static std::atomic<int> startups;
  static std::atomic<int> shutdowns;
  static std::atomic<int> running;
  static std::atomic<int> overlaps;
  static std::atomic<ULONG_PTR> lastShutdownToken;

  static int Startup(ULONG_PTR* token) {
    // exchange sets the flag and returns its old value in one step. An old value of 1 means a
    // second start-up came before the shut-down, and is counted as an overlap. Shutdown makes the
    // opposite check.
    if (running.exchange(1) != 0) ++overlaps;
    *token = 0x5000 + static_cast<ULONG_PTR>(++startups);
    // Zero is GDI+'s Ok status, so the caller takes the start-up as done and keeps the token.
    return 0;
  }
  static void Shutdown(ULONG_PTR token) {
    if (running.exchange(0) != 1) ++overlaps;
    lastShutdownToken = token;
    ++shutdowns;
  }
};
std::atomic<int> GdiplusCalls::startups{0};
std::atomic<int> GdiplusCalls::shutdowns{0};
std::atomic<int> GdiplusCalls::running{0};
std::atomic<int> GdiplusCalls::overlaps{0};
std::atomic<ULONG_PTR> GdiplusCalls::lastShutdownToken{0};

class GdiplusUserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The entry points may be swapped only while nobody uses GDI+; otherwise a start-up made
    // through one pair would be shut down through the other.
    ASSERT_EQ(0, GdiplusUseCount);
    GdiplusCalls::startups = 0;
    GdiplusCalls::shutdowns = 0;
    GdiplusCalls::running = 0;
    GdiplusCalls::overlaps = 0;
    SetGdiplusEntryPointsForTest(&kCounting);
  }
  // Takes the counting functions out again, so that StartsRealGdiplus reaches the real library
  // whichever test runs first.
  void TearDown() override { SetGdiplusEntryPointsForTest(nullptr); }

  static constexpr GdiplusEntryPoints kCounting = {GdiplusCalls::Startup, GdiplusCalls::Shutdown};
};

TEST_F(GdiplusUserTest, OverlappingUsersShareOneStartUp) {
  // On the heap so that the lives can end in the order they began, which locals in one scope
  // cannot do. The first user, whose arrival started GDI+, leaves first, and the second must keep
  // it running.
  auto* a = new GdiplusUser;
  auto* b = new GdiplusUser;
  EXPECT_EQ(2, GdiplusUseCount);
  delete a;
  EXPECT_EQ(1, GdiplusCalls::startups.load());
  EXPECT_EQ(0, GdiplusCalls::shutdowns.load());
  EXPECT_EQ(0x5001u, GdiplusToken);
  delete b;
  EXPECT_EQ(1, GdiplusCalls::startups.load());
  EXPECT_EQ(1, GdiplusCalls::shutdowns.load());
  EXPECT_EQ(0x5001u, GdiplusCalls::lastShutdownToken.load());
  EXPECT_EQ(0u, GdiplusToken);
}

TEST_F(GdiplusUserTest, UsersOneAfterAnotherStartTwice) {
  { GdiplusUser a; }
  { GdiplusUser b; }
  EXPECT_EQ(2, GdiplusCalls::startups.load());
  EXPECT_EQ(2, GdiplusCalls::shutdowns.load());
  // The second start-up returned a new token, 0x5000 + 2, and the shut-down has to use that one
  // and not the first.
  EXPECT_EQ(0x5002u, GdiplusCalls::lastShutdownToken.load());
}

TEST_F(GdiplusUserTest, UsersOnManyThreadsNeverOverlapStartUpAndShutDown) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 2000; ++i) {
        GdiplusUser user;
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, GdiplusUseCount);
  EXPECT_EQ(0, GdiplusCalls::overlaps.load());
  // How often the 16000 users start GDI+ depends on how the threads happen to overlap, so no fixed
  // number can be expected; only the balance of start-ups and shut-downs is certain.
  EXPECT_EQ(GdiplusCalls::startups.load(), GdiplusCalls::shutdowns.load());
  EXPECT_EQ(0, GdiplusCalls::running.load());
}

TEST(GdiplusUserRealTest, StartsRealGdiplus) {
  ASSERT_EQ(0, GdiplusUseCount);
  {
    GdiplusUser user;
    EXPECT_NE(0u, GdiplusToken);
  }
  EXPECT_EQ(0u, GdiplusToken);
}

// ---------------------------------------------------------------------------
// Module start-up and DllMain, each in a fresh process of its own

// Run by StartUpIsSafeAgainstRacingFirstCalls: eight threads enter
// DllGetClassObject at the same moment; each must come back with the
// start-up complete, not merely begun by another thread.
TEST(ComFrameChild, DISABLED_RacingFirstCalls) {
  // The race exists only for the first call in a process. The DISABLED_ prefix keeps this test out
  // of ordinary runs, where an earlier test could have started the module, and these checks stop
  // it if that has happened anyway.
  ASSERT_FALSE(IsModuleInitialized());
  ASSERT_EQ(nullptr, ActiveLog);
  constexpr int kThreads = 8;
  std::atomic<int> ready{0};
  std::atomic<int> incomplete{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      ++ready;
      while (ready.load() < kThreads) {
      }
      IClassFactory* factory = nullptr;
      if (FAILED(GetTestClassObject(kWidgetClsid, IID_IClassFactory,
                                    reinterpret_cast<void**>(&factory)))) {
        ++incomplete;
        return;
      }
      if (ModulePath.empty()) ++incomplete;
      {
        // The log pointer is shared with code that may replace or destroy it, so it is read under
        // the log's own lock.
        ScopedLock guard(LogLock());
        if (ActiveLog == nullptr) ++incomplete;
      }
      factory->Release();
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(0, incomplete.load());
  // DllMain has not been called in this process, so no module is stored and the path is that of
  // the running program.
  EXPECT_EQ(vantrel::test::CurrentProgramPath(), ModulePath);
  DestroyLog();
}

// Run by SecondStartUpDoesNothing.
TEST(ComFrameChild, DISABLED_SecondStartUp) {
  EnsureModuleInitialized(kTestModule);
  ASSERT_NE(nullptr, ActiveLog);
  const std::wstring path = ModulePath;
  // Destroying the log by hand makes a second creation visible: if start-up ran again, ActiveLog
  // would no longer be null.
  DestroyLog();
  // Neither a second start-up nor a later DllGetClassObject makes the log
  // again: CreateLog runs once per process.
  EnsureModuleInitialized(kTestModule);
  EXPECT_EQ(nullptr, ActiveLog);
  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, GetTestClassObject(kWidgetClsid, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)));
  EXPECT_EQ(nullptr, ActiveLog);
  factory->Release();
  EXPECT_EQ(path, ModulePath);
}

// Run by DllMainStoresTheModuleAndDestroysTheLog. The program plays a DLL
// whose module is kernel32: the module path names the module DllMain was
// given, not the host executable.
TEST(ComFrameChild, DISABLED_DllMainLifecycle) {
  // kernel32 is loaded in every Windows process, and GetModuleHandleW takes no reference, so there
  // is nothing to free.
  HMODULE module = GetModuleHandleW(L"kernel32.dll");
  ASSERT_NE(nullptr, module);
  EXPECT_TRUE(DllMain(module, DLL_PROCESS_ATTACH, nullptr));
  EXPECT_EQ(module, ModuleInstance);
  EXPECT_TRUE(DllMain(module, DLL_THREAD_ATTACH, nullptr));
  EXPECT_TRUE(DllMain(module, DLL_THREAD_DETACH, nullptr));
  EXPECT_EQ(module, ModuleInstance);
  // Attaching only stores the module handle. The path and the log wait for the first class
  // request, which keeps that work out of DllMain, where the loader lock is held.
  EXPECT_FALSE(IsModuleInitialized());
  EXPECT_TRUE(ModulePath.empty());

  IClassFactory* factory = nullptr;
  ASSERT_EQ(S_OK, GetTestClassObject(kWidgetClsid, IID_IClassFactory,
                                     reinterpret_cast<void**>(&factory)));
  factory->Release();
  wchar_t expected[MAX_PATH] = {};
  GetModuleFileNameW(module, expected, MAX_PATH);
  EXPECT_EQ(std::wstring(expected), ModulePath);
  EXPECT_NE(nullptr, ActiveLog);

  // Detaching destroys the log, so the test needs no DestroyLog of its own. The null last argument
  // is what Windows passes when a DLL is unloaded by FreeLibrary and not by the end of the
  // process.
  EXPECT_TRUE(DllMain(module, DLL_PROCESS_DETACH, nullptr));
  EXPECT_EQ(nullptr, ActiveLog);
}

// Run by ModulePathIsWholeBeyondMaxPath: the program plays a DLL whose
// file lies deeper than MAX_PATH (a copy of this program, mapped as an
// image and named in VANTREL_LONG_MODULE).
TEST(ComFrameChild, DISABLED_LongModulePath) {
  // 32768 characters hold the longest path Windows allows, 32767, and its terminating null.
  std::vector<wchar_t> name(32768);
  ASSERT_NE(0u, GetEnvironmentVariableW(L"VANTREL_LONG_MODULE", name.data(), 32768));
  // With this flag Windows maps the file as an image but neither calls its entry point nor loads
  // its imports, so the copy runs no code and DllMain is called by hand below.
  HMODULE module = LoadLibraryExW(name.data(), nullptr, DONT_RESOLVE_DLL_REFERENCES);
  ASSERT_NE(nullptr, module) << GetLastError();
  std::vector<wchar_t> expected(32768);
  const DWORD n = GetModuleFileNameW(module, expected.data(), 32768);
  // Makes sure the test tests something: with a path of 260 characters or fewer, a buffer of
  // MAX_PATH could be enough and a shortened path would go unnoticed.
  ASSERT_GT(n, static_cast<DWORD>(MAX_PATH));
  DllMain(module, DLL_PROCESS_ATTACH, nullptr);
  EnsureModuleInitialized(kTestModule);
  EXPECT_EQ(std::wstring(expected.data(), n), ModulePath);
  DestroyLog();
}

// Runs one disabled test by its full name in a new process. A child that never started or hung
// counts as a failure just like a non-zero exit code, and its description is added to the message.
void ExpectChildPasses(const char* test) {
  const vantrel::test::ChildResult result = vantrel::test::RunTestInChild(test);
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
      << vantrel::test::Describe(result);
}

TEST(ModuleStartUpTest, StartUpIsSafeAgainstRacingFirstCalls) {
  // The race is short: a few fresh processes give it more chances.
  for (int i = 0; i < 3; ++i) ExpectChildPasses("ComFrameChild.DISABLED_RacingFirstCalls");
}

TEST(ModuleStartUpTest, SecondStartUpDoesNothing) {
  ExpectChildPasses("ComFrameChild.DISABLED_SecondStartUp");
}

TEST(ModuleStartUpTest, DllMainStoresTheModuleAndDestroysTheLog) {
  ExpectChildPasses("ComFrameChild.DISABLED_DllMainLifecycle");
}

TEST(ModuleStartUpTest, ModulePathIsWholeBeyondMaxPath) {
  vantrel::test::TempFolder temp;
  std::wstring folder = temp.Path();
  // Each step adds 61 characters, a backslash and 60 letters, so a start of 50 grows to 111, 172,
  // 233 and 294 and stops there. The folders are made one at a time because CreateDirectoryW
  // creates only the last level of a path.
  while (folder.size() <= MAX_PATH) {
    folder += L"\\" + std::wstring(60, L'd');
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
  }
  const std::wstring copy = folder + L"\\ComFrame_module.dll";
  ASSERT_TRUE(CopyFileW(vantrel::test::CurrentProgramPath().c_str(), copy.c_str(), FALSE));
  // Calls RunTestInChild directly because ExpectChildPasses has no way to hand the child an
  // environment variable.
  const vantrel::test::ChildResult result = vantrel::test::RunTestInChild(
      "ComFrameChild.DISABLED_LongModulePath", {{L"VANTREL_LONG_MODULE", copy}});
  EXPECT_TRUE(result.started && !result.timedOut && result.exitCode == 0)
      << vantrel::test::Describe(result);
}

}  // namespace
