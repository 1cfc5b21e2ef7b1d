; The Thumbrix installer for Windows (NSIS). Built by tools/make-packages.sh:
;   makensis -DBIN64=<mingw-x86_64 bin> -DBIN32=<mingw-i686 bin>
;            -DEXE64=<x86_64 thumbrix.exe> -DEXE32=<i686 thumbrix.exe> -DOUTFILE=<setup.exe>
;            [-DTARGET_AMD64] thumbrix.nsi
; The installer itself is a 32-bit program, so that one file serves 32-bit and
; 64-bit Windows; TARGET_AMD64 makes the same installer as a 64-bit program
; (for machines whose Wine runs no 32-bit code).
;
; Per machine into Program Files. 64-bit Windows: the x86_64 extensions for
; Explorer in the installation folder, the i686 ones for the Open and Save
; dialogs of 32-bit programs in its subfolder x86 (a component); 32-bit
; Windows: the i686 ones. Each DLL registers its own class (DllRegisterServer,
; through the regsvr32 of its architecture); the associations come from the
; tables that also write the setup scripts (vorlen-associations.nsh).
;
; Command line: /S silent, /ADDTOPATH puts thumbrix.exe on the system PATH,
; /NO32BIT leaves out the extensions for 32-bit programs, /EXTRACTOR has
; thumbnails drawn with the companion colour files in Explorer's process (the
; extractor instead of the isolated provider), /D=folder (last)
; chooses the folder. Exit code 3010 when files in use are replaced at the next
; restart. The uninstaller takes /S too.

Unicode true
; LogicLib leaves a label unused in every ${If} without ${Else}.
!pragma warning disable 6012
!ifdef TARGET_AMD64
  Target amd64-unicode
!else
  Target x86-unicode
!endif

!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "x64.nsh"
!include "FileFunc.nsh"
!include "WordFunc.nsh"
!include "WinMessages.nsh"
!include "Sections.nsh"
!include "${BIN64}/vorlen-associations.nsh"
!include "${BIN64}/thumbrix-version.nsh"

!define PRODUCT "Thumbrix"
!define PUBLISHER "Thumbrix"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Thumbrix"
!define ENVIRONMENT_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"
!define SHCNE_ASSOCCHANGED 0x08000000
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010

Name "${PRODUCT} ${VERSION}"
OutFile "${OUTFILE}"
RequestExecutionLevel admin
SetCompressor /SOLID lzma
InstallDir "$PROGRAMFILES\${PRODUCT}"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${PRODUCT}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "FileDescription" "${PRODUCT} ${VERSION} setup"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"

!define MUI_ABORTWARNING
!define MUI_COMPONENTSPAGE_NODESC
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_UNPAGE_FINISH
!insertmacro MUI_LANGUAGE "English"

!define DLLS "VorlenPS VorlenCh VorlenTh VorlenTp VorlenPv VorlenPr"

; Puts a file in place; when the old one is in use (Explorer holds the DLLs),
; the new one waits beside it as <name>.new and replaces it at the next
; restart (the reboot flag is set).
!macro InstallFile SOURCE FOLDER NAME
  SetOutPath "${FOLDER}"
  File "/oname=${NAME}.new" "${SOURCE}"
  ClearErrors
  Delete "${FOLDER}\${NAME}"
  Rename /REBOOTOK "${FOLDER}\${NAME}.new" "${FOLDER}\${NAME}"
!macroend

; The six DLLs and the property schema from BIN into FOLDER.
!macro InstallExtensions BIN FOLDER
  !insertmacro InstallFile "${BIN}/VorlenPS.dll" "${FOLDER}" "VorlenPS.dll"
  !insertmacro InstallFile "${BIN}/VorlenCh.dll" "${FOLDER}" "VorlenCh.dll"
  !insertmacro InstallFile "${BIN}/VorlenTh.dll" "${FOLDER}" "VorlenTh.dll"
  !insertmacro InstallFile "${BIN}/VorlenTp.dll" "${FOLDER}" "VorlenTp.dll"
  !insertmacro InstallFile "${BIN}/VorlenPv.dll" "${FOLDER}" "VorlenPv.dll"
  !insertmacro InstallFile "${BIN}/VorlenPr.dll" "${FOLDER}" "VorlenPr.dll"
  !insertmacro InstallFile "${BIN}/thumbrix.propdesc" "${FOLDER}" "thumbrix.propdesc"
!macroend

; Runs REGSVR on each DLL in FOLDER with ARGS; $R9 counts the failures.
!macro RunRegsvr REGSVR ARGS FOLDER
  !insertmacro RunRegsvrOn "${REGSVR}" "${ARGS}" "${FOLDER}" VorlenPS
  !insertmacro RunRegsvrOn "${REGSVR}" "${ARGS}" "${FOLDER}" VorlenCh
  !insertmacro RunRegsvrOn "${REGSVR}" "${ARGS}" "${FOLDER}" VorlenTh
  !insertmacro RunRegsvrOn "${REGSVR}" "${ARGS}" "${FOLDER}" VorlenTp
  !insertmacro RunRegsvrOn "${REGSVR}" "${ARGS}" "${FOLDER}" VorlenPv
  !insertmacro RunRegsvrOn "${REGSVR}" "${ARGS}" "${FOLDER}" VorlenPr
!macroend
!macro RunRegsvrOn REGSVR ARGS FOLDER DLL
  ClearErrors
  ExecWait '"${REGSVR}" ${ARGS} "${FOLDER}\${DLL}.dll"' $0
  ${If} ${Errors}
  ${OrIf} $0 <> 0
    DetailPrint "regsvr32 ${ARGS} ${FOLDER}\${DLL}.dll failed ($0)"
    IntOp $R9 $R9 + 1
  ${EndIf}
!macroend

; The 64-bit regsvr32 (64-bit Windows) or the only one (32-bit Windows).
!macro NativeRegsvr ARGS FOLDER
  ${DisableX64FSRedirection}
  !insertmacro RunRegsvr "$SYSDIR\regsvr32.exe" "${ARGS}" "${FOLDER}"
  ${EnableX64FSRedirection}
!macroend

; Records which of Windows' keys the first installation created (an upgrade
; finds them there and keeps the record), for the uninstaller.
!macro KeepCreatedKeys NAME FLAGS
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "${NAME}"
  ${If} $0 == ""
    WriteRegStr HKLM "${UNINSTALL_KEY}" "${NAME}" "${FLAGS}"
  ${EndIf}
!macroend

!macro NotifyShell
  System::Call 'shell32::SHChangeNotify(i ${SHCNE_ASSOCCHANGED}, i 0, p 0, p 0)'
!macroend

; The registry view of the machine's own architecture.
!macro NativeRegView
  ${If} ${RunningX64}
    SetRegView 64
  ${Else}
    SetRegView 32
  ${EndIf}
!macroend

Section "Explorer extensions and thumbrix.exe" SecMain
  SectionIn RO
  !insertmacro NativeRegView
  StrCpy $R9 0
  ${If} ${RunningX64}
    !insertmacro InstallExtensions "${BIN64}" "$INSTDIR"
    !insertmacro InstallFile "${EXE64}" "$INSTDIR\bin" "thumbrix.exe"
  ${Else}
    !insertmacro InstallExtensions "${BIN32}" "$INSTDIR"
    !insertmacro InstallFile "${EXE32}" "$INSTDIR\bin" "thumbrix.exe"
  ${EndIf}
  ; Before the DLLs register, which may create some of them.
  !insertmacro ThumbrixNoteWindowsKeys $R8
  !insertmacro NativeRegsvr "/s" "$INSTDIR"
  !insertmacro ThumbrixWriteAssociations
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Extensions for 32-bit programs (Open and Save dialogs)" Sec32
  ${If} ${RunningX64}
    !insertmacro InstallExtensions "${BIN32}" "$INSTDIR\x86"
    SetRegView 32
    !insertmacro ThumbrixNoteWindowsKeys $R7
    SetRegView 64
    !insertmacro RunRegsvr "$WINDIR\SysWOW64\regsvr32.exe" "/s" "$INSTDIR\x86"
    SetRegView 32
    !insertmacro ThumbrixWriteAssociations
    SetRegView 64
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Thumbrix32BitExtensions" 1
    !insertmacro KeepCreatedKeys "ThumbrixCreatedKeys32" $R7
  ${EndIf}
SectionEnd

; Thumbnails drawn by the extractor in the asking process, with the companion
; colour files beside a design, instead of the isolated provider (README:
; "Which thumbnail handler").
Section /o "Thumbnails with companion colour files (drawn in Explorer's process)" SecExtractor
  !insertmacro NativeRegView
  !insertmacro ThumbrixUseExtractor
  ${If} ${SectionIsSelected} ${Sec32}
    SetRegView 32
    !insertmacro ThumbrixUseExtractor
    !insertmacro NativeRegView
  ${EndIf}
SectionEnd

Section /o "Add thumbrix.exe to the system PATH" SecPath
  !insertmacro NativeRegView
  ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
  StrLen $1 $0
  StrLen $2 "$INSTDIR\bin"
  IntOp $1 $1 + $2
  ${If} $1 >= ${NSIS_MAX_STRLEN}
    ; Writing it back would cut the PATH short.
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH is too long to add $INSTDIR\bin to it; add it by hand." /SD IDOK
  ${Else}
    ${WordAdd} "$0" ";" "+$INSTDIR\bin" $0
    WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "ThumbrixOnPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

Section "-Apps and features"
  !insertmacro NativeRegView
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  !insertmacro KeepCreatedKeys "ThumbrixCreatedKeys" $R8
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro NotifyShell
  ${If} $R9 <> 0
    MessageBox MB_OK|MB_ICONSTOP "$R9 of the extensions could not be registered; see the details." /SD IDOK
    SetErrorLevel 1
  ${ElseIf} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "Some Thumbrix files are in use (Explorer holds the extensions). They are replaced when Windows restarts; until then the old ones keep working." /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
SectionEnd

!macro RequireAdministrator
  UserInfo::GetAccountType
  Pop $0
  ${If} $0 != "Admin"
    MessageBox MB_OK|MB_ICONSTOP "Thumbrix installs for every user of this computer: run this as an administrator." /SD IDOK
    SetErrorLevel 740
    Quit
  ${EndIf}
!macroend

Function .onInit
  !insertmacro RequireAdministrator
  ${If} ${RunningX64}
    SetRegView 64
  ${Else}
    !insertmacro UnselectSection ${Sec32}
    SectionSetText ${Sec32} ""
  ${EndIf}
  ; Unless /D= chose a folder: where an older version is, else Program Files
  ; of the machine's own architecture.
  ${If} $INSTDIR == "$PROGRAMFILES\${PRODUCT}"
    ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "InstallLocation"
    ${If} $0 != ""
      StrCpy $INSTDIR $0
    ${ElseIf} ${RunningX64}
      StrCpy $INSTDIR "$PROGRAMFILES64\${PRODUCT}"
    ${EndIf}
  ${EndIf}
  ${GetParameters} $1
  ClearErrors
  ${GetOptions} $1 "/ADDTOPATH" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecPath}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/EXTRACTOR" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecExtractor}
  ${EndIf}
  ClearErrors
  ${GetOptions} $1 "/NO32BIT" $2
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${Sec32}
  ${EndIf}
FunctionEnd

Function un.onInit
  !insertmacro RequireAdministrator
  !insertmacro NativeRegView
FunctionEnd

; Removes a file, or at the next restart when it is in use.
!macro RemoveExtensions FOLDER
  Delete /REBOOTOK "${FOLDER}\VorlenPS.dll"
  Delete /REBOOTOK "${FOLDER}\VorlenCh.dll"
  Delete /REBOOTOK "${FOLDER}\VorlenTh.dll"
  Delete /REBOOTOK "${FOLDER}\VorlenTp.dll"
  Delete /REBOOTOK "${FOLDER}\VorlenPv.dll"
  Delete /REBOOTOK "${FOLDER}\VorlenPr.dll"
  Delete /REBOOTOK "${FOLDER}\thumbrix.propdesc"
!macroend

Section "Uninstall"
  StrCpy $R9 0
  ReadRegDWORD $3 HKLM "${UNINSTALL_KEY}" "Thumbrix32BitExtensions"
  ReadRegDWORD $4 HKLM "${UNINSTALL_KEY}" "ThumbrixOnPath"
  ReadRegStr $5 HKLM "${UNINSTALL_KEY}" "ThumbrixCreatedKeys"
  ReadRegStr $6 HKLM "${UNINSTALL_KEY}" "ThumbrixCreatedKeys32"

  ; The 32-bit view first: where Windows shares a key between the views, the
  ; native pass then finds it empty.
  ${If} $3 = 1
    SetRegView 32
    !insertmacro ThumbrixRemoveAssociations
    !insertmacro NativeRegView
    !insertmacro RunRegsvr "$WINDIR\SysWOW64\regsvr32.exe" "/u /s" "$INSTDIR\x86"
    !insertmacro RemoveExtensions "$INSTDIR\x86"
    RMDir /REBOOTOK "$INSTDIR\x86"
  ${EndIf}
  !insertmacro ThumbrixRemoveAssociations
  !insertmacro NativeRegsvr "/u /s" "$INSTDIR"
  ${If} $3 = 1
    SetRegView 32
    !insertmacro ThumbrixRemoveWindowsKeys $6
    !insertmacro NativeRegView
  ${EndIf}
  !insertmacro ThumbrixRemoveWindowsKeys $5

  ${If} $4 = 1
    ReadRegStr $0 HKLM "${ENVIRONMENT_KEY}" "Path"
    StrLen $1 $0
    ${If} $1 < ${NSIS_MAX_STRLEN}
      ${un.WordAdd} "$0" ";" "-$INSTDIR\bin" $0
      WriteRegExpandStr HKLM "${ENVIRONMENT_KEY}" "Path" "$0"
      SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
    ${Else}
      MessageBox MB_OK|MB_ICONEXCLAMATION "Remove $INSTDIR\bin from the system PATH by hand." /SD IDOK
    ${EndIf}
  ${EndIf}

  !insertmacro RemoveExtensions "$INSTDIR"
  Delete /REBOOTOK "$INSTDIR\bin\thumbrix.exe"
  RMDir /REBOOTOK "$INSTDIR\bin"
  Delete "$INSTDIR\uninstall.exe"
  RMDir /REBOOTOK "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  !insertmacro NotifyShell
  ${If} ${RebootFlag}
    MessageBox MB_OK|MB_ICONINFORMATION "Some Thumbrix files are in use; they are removed when Windows restarts." /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
SectionEnd
