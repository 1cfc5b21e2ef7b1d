// The four exports and the registry entries of the extension DLLs.
#include <windows.h>
#include <oleauto.h>
#include <propsys.h>
#include <shobjidl.h>
#include <thumbcache.h>

#include <algorithm>
#include <cwctype>

#include "tests/windows/test_runner.h"
#include "tests/windows/test_support.h"

namespace wintest {
namespace {

// One row for each extension DLL: the DLL to load, the class it must serve, the exact texts
// expected under its class key and in its type library, and the interfaces its object must answer.
// Every test below walks all rows.
struct TServerCase {
  const wchar_t* Dll;
  const CLSID* Clsid;
  const wchar_t* Description;
  const wchar_t* LibraryName;
  const wchar_t* LibraryHelp;
  // Each interface that an instance of the class must hand out with S_OK.
  // ObjectsServeTheirInterfacesAndHoldTheServer queries them in this order.
  std::vector<const IID*> Interfaces;
  // Values of the class key beside its description.
  std::vector<std::pair<std::wstring, std::wstring>> MoreValues = {};
  // As Microsoft documents it for the kind of handler.
  const wchar_t* ThreadingModel = L"Apartment";
};

// True only when the call succeeds and reports the process as running under WOW64. A failed call
// counts as not under WOW64.
bool RunsUnderWow64() {
  BOOL wow64 = FALSE;
  return IsWow64Process(GetCurrentProcess(), &wow64) && wow64;
}

// The rows are built once, on the first call, so RunsUnderWow64 is asked only once. Rows that
// leave out the last two members get no extra values and "Apartment". The property handler row
// gives an empty MoreValues only so that its ThreadingModel can be "Both".
const std::vector<TServerCase>& ServerCases() {
  // clang-format off
  static const std::vector<TServerCase> cases = {
      {L"VorlenPS.dll", &kPropertySheetClsid, L"Vorlen Property Sheet Interface", L"VorlenPS",
       L"VorlenPS Library", {&IID_IShellExtInit, &IID_IShellPropSheetExt}},
      {L"VorlenCh.dll", &kContextMenuClsid, L"Vorlen Context Menu Interface", L"VorlenCh",
       L"VorlenCh Library", {&IID_IShellExtInit, &IID_IContextMenu}},
      {L"VorlenTh.dll", &kThumbnailsClsid, L"Vorlen Thumbnails Handler Interface", L"VorlenTh",
       L"VorlenTh Library", {&IID_IPersistFile, &IID_IExtractImage2, &IID_IExtractImage}},
      // No DisableProcessIsolation: the thumbnail cache runs it in its isolated surrogate.
      {L"VorlenTp.dll", &kThumbnailProviderClsid, L"Vorlen Thumbnail Provider", L"VorlenTp",
       L"VorlenTp Library", {&IID_IInitializeWithStream, &__uuidof(IThumbnailProvider)}},
      // The preview host's AppID: its own, or its 32-bit twin's on 64-bit Windows.
      {L"VorlenPv.dll", &kPreviewHandlerClsid, L"Vorlen Preview Handler", L"VorlenPv",
       L"VorlenPv Library",
       {&IID_IPreviewHandler, &IID_IInitializeWithFile, &IID_IInitializeWithStream,
        &IID_IObjectWithSite, &IID_IOleWindow, &IID_IPreviewHandlerVisuals},
       {{L"AppID", RunsUnderWow64() ? L"{534A1E02-D58F-44f0-B58B-36CBED287C7C}"
                                    : L"{6d2b5079-2f0b-48dd-ab7f-97cec514d30b}"},
        {L"DisplayName", L"Vorlen Preview Handler"}}},
      {L"VorlenPr.dll", &kPropertyHandlerClsid, L"Vorlen Property Handler", L"VorlenPr",
       L"VorlenPr Library",
       {&IID_IPropertyStore, &IID_IPropertyStoreCapabilities, &IID_IInitializeWithStream},
       {},
       L"Both"},
  };
  // clang-format on
  return cases;
}

// StringFromGUID2 writes the braced form: 38 characters plus the terminator, so 40 is enough.
// Because the buffer is zeroed, a failed call gives an empty string.
std::wstring GuidText(const GUID& guid) {
  wchar_t text[40] = {};
  StringFromGUID2(guid, text, 40);
  return text;
}

// Works on a copy and lowers each character one by one. It is used where key names and file paths
// may differ only in case.
std::wstring Lower(std::wstring text) {
  for (wchar_t& c : text) c = wchar_t(std::towlower(c));
  return text;
}

// The values and subkeys of a key below HKEY_CLASSES_ROOT.
struct TKeyContents {
  // False when the key could not be opened. Values and Subkeys are then empty.
  bool Exists = false;
  std::vector<std::pair<std::wstring, std::wstring>> Values;  // name ("" = default), text
  std::vector<std::wstring> Subkeys;
};

// Opens the key read-only below HKEY_CLASSES_ROOT, lists its values by index, then its subkeys the
// same way, and closes it. Each listing stops at the first call that does not succeed.
TKeyContents ReadKey(const std::wstring& path) {
  TKeyContents contents;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
    return contents;
  }
  contents.Exists = true;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    wchar_t data[1024] = {};
    // One wchar_t is held back and the buffer is zeroed, so string data stored without a
    // terminator still ends inside the buffer.
    DWORD dataBytes = sizeof data - sizeof(wchar_t);
    DWORD type = 0;
    if (RegEnumValueW(key, i, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(data), &dataBytes) !=
        ERROR_SUCCESS) {
      // Any result other than success ends the listing, whether it is ERROR_NO_MORE_ITEMS or
      // another error.
      break;
    }
    // nameLength now counts the characters without the terminator. A value of any type but REG_SZ
    // becomes "<not text>", so it can never equal an expected text.
    contents.Values.emplace_back(std::wstring(name, nameLength), type == REG_SZ ? std::wstring(data) : L"<not text>");
  }
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD nameLength = 256;
    if (RegEnumKeyExW(key, i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
      break;
    }
    contents.Subkeys.emplace_back(name, nameLength);
  }
  RegCloseKey(key);
  return contents;
}

// Loads the type library from the DLL's own file without registering it (REGKIND_NONE) and returns
// its GUID. It returns GUID_NULL when loading or reading the attributes fails.
GUID LibraryId(const TExtensionDll& dll) {
  ITypeLib* library = nullptr;
  GUID id = GUID_NULL;
  if (SUCCEEDED(LoadTypeLibEx(dll.Path().c_str(), REGKIND_NONE, &library))) {
    TLIBATTR* attributes = nullptr;
    if (SUCCEEDED(library->GetLibAttr(&attributes))) {
      id = attributes->guid;
      // The attributes belong to the library, so they are handed back before the library is
      // released.
      library->ReleaseTLibAttr(attributes);
    }
    library->Release();
  }
  return id;
}

// Checks the registry holds exactly the class's entries and its type library.
void CheckRegistered(const TServerCase& server, const TExtensionDll& dll) {
  // This path is relative to HKEY_CLASSES_ROOT: "CLSID\\" followed by the braced GUID text.
  const std::wstring classKey = L"CLSID\\" + GuidText(*server.Clsid);
  const TKeyContents cls = ReadKey(classKey);
  REQUIRE(cls.Exists);
  // The expected values are the row's extra values plus the default value (empty name) holding the
  // description. Both lists are sorted so that enumeration order does not matter. The comparison
  // is exact, so any extra, missing or non-text value fails.
  std::vector<std::pair<std::wstring, std::wstring>> expected = server.MoreValues;
  expected.emplace_back(L"", server.Description);
  std::vector<std::pair<std::wstring, std::wstring>> values = cls.Values;
  std::sort(expected.begin(), expected.end());
  std::sort(values.begin(), values.end());
  CHECK(values == expected);
  // The class key must have exactly one subkey. Its name is compared without regard to case.
  REQUIRE(cls.Subkeys.size() == 1u);
  CHECK(Lower(cls.Subkeys[0]) == L"inprocserver32");

  // Sorting puts the empty (default) name before "ThreadingModel". So index 0 must be the DLL path
  // and index 1 the threading model, and nothing else may be stored.
  TKeyContents inproc = ReadKey(classKey + L"\\InprocServer32");
  REQUIRE(inproc.Values.size() == 2u);
  CHECK(inproc.Subkeys.empty());
  std::sort(inproc.Values.begin(), inproc.Values.end());
  CHECK(inproc.Values[0].first.empty());
  CHECK(Lower(inproc.Values[0].second) == Lower(dll.Path().wstring()));
  CHECK(inproc.Values[1].first == L"ThreadingModel");
  CHECK(inproc.Values[1].second == server.ThreadingModel);

  // No ProgID is written.
  for (const wchar_t* progId : {L"VorlenPropertySheet", L"VorlenContextMenu", L"VorlenThumbnailsHandler",
                                L"VorlenThumbnailProvider", L"VorlenPreviewHandler", L"VorlenPropertyHandler"}) {
    CHECK(!ReadKey(progId).Exists);
  }

  ITypeLib* library = nullptr;
  // Looks the library up through its registration as version 1.0 with the neutral locale. The id
  // comes from the DLL file, so this shows that the library registered is the DLL's own.
  REQUIRE(SUCCEEDED(LoadRegTypeLib(LibraryId(dll), 1, 0, LOCALE_NEUTRAL, &library)));
  BSTR name = nullptr;
  BSTR help = nullptr;
  // Index -1 asks for the documentation of the library itself rather than of one of its types.
  CHECK(SUCCEEDED(library->GetDocumentation(-1, &name, &help, nullptr, nullptr)));
  CHECK(name && std::wstring(name) == server.LibraryName);
  CHECK(help && std::wstring(help) == server.LibraryHelp);
  // The registered library must describe no types at all.
  CHECK_EQ(library->GetTypeInfoCount(), 0u);
  // SysFreeString accepts null, so this also runs when GetDocumentation left a string unset.
  SysFreeString(name);
  SysFreeString(help);
  library->Release();
}

}  // namespace

// In this process, HKEY_CLASSES_ROOT is pointed at an empty per-user scratch key. The test then
// checks that each DLL's registration lands in HKEY_LOCAL_MACHINE\Software\Classes and that
// unregistration takes it away again.
WTEST(RegisterServerWritesTheMachinesClassesWhereverClassesRootLeads) {
  // Where the installing user has keys of the same names in their own classes,
  // HKEY_CLASSES_ROOT leads there on Windows; Wine has no such merge. Leading
  // it elsewhere in this process shows that registration does not go through it.
  struct TLeadElsewhere {
    // Key is the scratch key that HKEY_CLASSES_ROOT is pointed at while the test runs.
    HKEY Key = nullptr;
    bool Overridden = false;
    // Creates or opens the scratch key, then points HKEY_CLASSES_ROOT at it.
    TLeadElsewhere() {
      RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\ThumbrixTestClasses", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &Key,
                      nullptr);
      // Overridden is true only when the key exists and the override succeeded. Otherwise the test
      // is skipped below.
      Overridden = Key && RegOverridePredefKey(HKEY_CLASSES_ROOT, Key) == ERROR_SUCCESS;
    }
    // Runs when the object leaves scope. It points HKEY_CLASSES_ROOT back at its default before
    // closing the key it used, then deletes the scratch tree.
    ~TLeadElsewhere() {
      if (Overridden) RegOverridePredefKey(HKEY_CLASSES_ROOT, nullptr);
      if (Key) RegCloseKey(Key);
      RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\ThumbrixTestClasses");
    }
  } elsewhere;
  if (!elsewhere.Overridden) SKIP_TEST("this Wine cannot lead HKEY_CLASSES_ROOT elsewhere");
  for (const TServerCase& server : ServerCases()) {
    SCOPED_CASE(Narrow(server.Dll));
    TExtensionDll dll(server.Dll);
    REQUIRE(dll.RegisterServer() == S_OK);
    const std::wstring classKey = L"Software\\Classes\\CLSID\\" + GuidText(*server.Clsid);
    wchar_t text[256] = {};
    // One character is held back and the buffer is zeroed, so the text read always ends within it.
    DWORD bytes = sizeof text - sizeof(wchar_t);
    // Read straight from HKEY_LOCAL_MACHINE, not through the redirected root, to see where
    // registration really wrote.
    CHECK(RegGetValueW(HKEY_LOCAL_MACHINE, (classKey + L"\\InprocServer32").c_str(), L"ThreadingModel", RRF_RT_REG_SZ,
                       nullptr, text, &bytes) == ERROR_SUCCESS);
    CHECK(std::wstring(text) == server.ThreadingModel);
    REQUIRE(dll.UnregisterServer() == S_OK);
    HKEY gone = nullptr;
    // The class key must no longer open. gone is set only when the open succeeds, so it is closed
    // only then.
    CHECK(RegOpenKeyExW(HKEY_LOCAL_MACHINE, classKey.c_str(), 0, KEY_READ, &gone) != ERROR_SUCCESS);
    if (gone) RegCloseKey(gone);
  }
  // No class went through HKEY_CLASSES_ROOT (the type library's registration
  // is oleaut32's own and may).
  HKEY classes = nullptr;
  // Any class key written through HKEY_CLASSES_ROOT would show up here as a CLSID subkey of the
  // scratch key.
  CHECK(RegOpenKeyExW(elsewhere.Key, L"CLSID", 0, KEY_READ, &classes) != ERROR_SUCCESS);
  if (classes) RegCloseKey(classes);
}

// Registering twice and running the exact checks after each time catches a second registration
// that adds duplicate values or subkeys.
WTEST(RegisterServerWritesExactlyTheClassEntriesOnce) {
  for (const TServerCase& server : ServerCases()) {
    SCOPED_CASE(Narrow(server.Dll));
    TExtensionDll dll(server.Dll);
    REQUIRE(dll.RegisterServer() == S_OK);
    CheckRegistered(server, dll);
    // Registering again leaves one set of entries.
    REQUIRE(dll.RegisterServer() == S_OK);
    CheckRegistered(server, dll);
    // Unregisters so that the next row and the next test start without this class.
    CHECK(dll.UnregisterServer() == S_OK);
  }
}

// After unregistering, neither the class key nor the type library registration may be found. A
// second unregistration must still return S_OK.
WTEST(UnregisterServerRemovesClassKeyAndTypeLibrary) {
  for (const TServerCase& server : ServerCases()) {
    SCOPED_CASE(Narrow(server.Dll));
    TExtensionDll dll(server.Dll);
    REQUIRE(dll.RegisterServer() == S_OK);
    CHECK(dll.UnregisterServer() == S_OK);
    CHECK(!ReadKey(L"CLSID\\" + GuidText(*server.Clsid)).Exists);
    ITypeLib* library = nullptr;
    // library is set only when the lookup succeeds, so it is released only then.
    CHECK(FAILED(LoadRegTypeLib(LibraryId(dll), 1, 0, LOCALE_NEUTRAL, &library)));
    if (library) library->Release();
    // Unregistering what is not registered is no error.
    CHECK(dll.UnregisterServer() == S_OK);
  }
}

// Each DLL is asked for every other row's class.
WTEST(GetClassObjectServesOnlyTheOwnClass) {
  for (const TServerCase& server : ServerCases()) {
    SCOPED_CASE(Narrow(server.Dll));
    TExtensionDll dll(server.Dll);
    for (const TServerCase& other : ServerCases()) {
      if (other.Clsid == server.Clsid) continue;
      // Preset to a non-null address, so a DLL that leaves the pointer untouched on failure is
      // caught.
      void* object = &dll;  // must come back cleared
      CHECK(dll.GetClassObject(*other.Clsid, IID_IClassFactory, &object) == CLASS_E_CLASSNOTAVAILABLE);
      CHECK(object == nullptr);
    }
    // No object or factory was handed out, so the DLL must allow unloading.
    CHECK(dll.CanUnloadNow() == S_OK);
  }
}

WTEST(ObjectsServeTheirInterfacesAndHoldTheServer) {
  for (const TServerCase& server : ServerCases()) {
    SCOPED_CASE(Narrow(server.Dll));
    TExtensionDll dll(server.Dll);
    IClassFactory* factory = nullptr;
    // Factory and object each hold the server, and unloading is allowed only once both are gone.
    REQUIRE(dll.GetClassObject(*server.Clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)) == S_OK);
    IUnknown* object = nullptr;
    // A null outer unknown asks for a plain, non-aggregated instance.
    REQUIRE(factory->CreateInstance(nullptr, IID_IUnknown, reinterpret_cast<void**>(&object)) == S_OK);
    // A live object must keep the DLL loaded.
    CHECK(dll.CanUnloadNow() == S_FALSE);
    for (const IID* iid : server.Interfaces) {
      IUnknown* face = nullptr;
      // Each reference obtained is released at once, so only the reference from CreateInstance
      // remains.
      CHECK(object->QueryInterface(*iid, reinterpret_cast<void**>(&face)) == S_OK);
      if (face) face->Release();
    }
    IUnknown* missing = nullptr;
    CHECK(object->QueryInterface(IID_IDataObject, reinterpret_cast<void**>(&missing)) == E_NOINTERFACE);
    // Zero shows that the test held the last reference, with every QueryInterface reference
    // already released.
    CHECK(object->Release() == 0u);
    CHECK(dll.CanUnloadNow() == S_FALSE);  // the factory is still held

    // Aggregation is refused; a locked factory keeps the DLL loaded, and so
    // does every reference to the factory until it is released.
    IUnknown* aggregated = nullptr;
    // Passing the factory as the outer unknown makes the request an aggregation, which must be
    // refused.
    CHECK(factory->CreateInstance(factory, IID_IUnknown, reinterpret_cast<void**>(&aggregated)) ==
          CLASS_E_NOAGGREGATION);
    CHECK(factory->LockServer(TRUE) == S_OK);
    // After this Release the test holds no factory reference, only the lock.
    factory->Release();
    CHECK(dll.CanUnloadNow() == S_FALSE);  // locked
    IClassFactory* again = nullptr;
    // A fresh factory reference. Unlocking through it removes the lock, but the reference itself
    // still holds the server.
    REQUIRE(dll.GetClassObject(*server.Clsid, IID_IClassFactory, reinterpret_cast<void**>(&again)) == S_OK);
    CHECK(again->LockServer(FALSE) == S_OK);
    CHECK(dll.CanUnloadNow() == S_FALSE);  // held
    again->Release();
    // With the lock and every reference gone, the DLL may unload.
    CHECK(dll.CanUnloadNow() == S_OK);
  }
}

}  // namespace wintest
