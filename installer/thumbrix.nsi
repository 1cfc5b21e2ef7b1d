; The Thumbrix installer for Windows (NSIS). Built by tools/make-packages.sh:
;   makensis -DBIN64=<mingw-x86_64 bin> -DBIN32=<mingw-i686 bin>
;            -DEXE64=<x86_64 thumbrix.exe> -DEXE32=<i686 thumbrix.exe> -DOUTFILE=<setup.exe>
;            -DICON=<thumbrix.ico> -DLICENSE=<LICENSE> [-DTARGET_AMD64] thumbrix.nsi
; The installer itself is a 32-bit program, so that one file serves 32-bit and
; 64-bit Windows; TARGET_AMD64 makes the same installer as a 64-bit program
; (for machines whose Wine runs no 32-bit code).
;
; Per machine into Program Files. 64-bit Windows: the x86_64 extensions for
; Explorer in the installation folder, the i686 ones for the Open and Save
; dialogs of 32-bit programs in its subfolder x86 (a component); 32-bit
; Windows: the i686 ones. Each DLL registers its own class (DllRegisterServer,
; through the regsvr32 of its architecture); vorlen-setup.exe of the same
; architecture writes the associations from the table that the setup scripts
; use too, changes the system PATH and secures a folder outside Program Files.
; A file type's thumbnail, preview or property handler of another program stays
; unless the user chooses to take such types over; removal puts it back.
;
; Command line: /S silent, /ADDTOPATH puts thumbrix.exe on the system PATH,
; /NO32BIT leaves out the extensions for 32-bit programs, /EXTRACTOR has
; thumbnails drawn with the companion colour files in Explorer's process (the
; extractor instead of the isolated provider), /TAKEOVER takes over the file
; types other programs show, /D=folder (last) chooses the folder. Exit code
; 3010 when files in use are replaced at the next restart, 2 when the chosen
; folder holds files of something else. The uninstaller takes /S too.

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
BrandingText " "

!define MUI_ABORTWARNING
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEPAGE_TEXT "This installs ${PRODUCT} ${VERSION} for every user of this computer: thumbnails, previews and figures of embroidery designs in Explorer, and the thumbrix command.$\r$\n$\r$\nFile types that Windows or another program already shows stay theirs unless you choose otherwise.$\r$\n$\r$\n$_CLICK"
!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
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
  !insertmacro InstallFile "${BIN}/vorlen-setup.exe" "${FOLDER}" "vorlen-setup.exe"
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

; Runs FOLDER\vorlen-setup.exe with ARGS, its output in the details; $0 gets
; its exit code.
!macro RunSetup FOLDER ARGS
  nsExec::ExecToLog '"${FOLDER}\vorlen-setup.exe" ${ARGS}'
  Pop $0
!macroend

; Associates the extensions in FOLDER (vorlen-setup.exe of their architecture
; writes its own registry view) with the choices of the components page;
; $R9 counts a failure.
!macro Associate FOLDER
  StrCpy $1 ""
  ${If} ${SectionIsSelected} ${SecExtractor}
    StrCpy $1 "/extractor"
  ${EndIf}
  ${If} ${SectionIsSelected} ${SecTakeOver}
    StrCpy $1 "$1 /takeover"
  ${EndIf}
  !insertmacro RunSetup "${FOLDER}" "associate $1"
  ${If} $0 != 0
    DetailPrint "vorlen-setup associate failed ($0)"
    IntOp $R9 $R9 + 1
  ${EndIf}
!macroend

; $0 gets 1 when PATH lies in FOLDER (or is it), else 0.
!macro BelowFolder PATH FOLDER
  StrCpy $0 0
  StrLen $1 "${FOLDER}\"
  StrCpy $2 "${PATH}\" $1
  ${If} $2 == "${FOLDER}\"
    StrCpy $0 1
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

;  Refuses a chosen folder that holds files of something else (exit code 2),
; and gives a folder outside Program Files permissions that let only
; administrators change it, before anything is put in it: every user's
; Explorer loads the DLLs from there.
Function SecureInstallFolder
  ${If} ${FileExists} "$INSTDIR\*.*"
  ${AndIfNot} ${FileExists} "$INSTDIR\uninstall.exe"
    FindFirst $0 $1 "$INSTDIR\*.*"
    ${DoWhile} $1 != ""
      ${If} $1 != "."
      ${AndIf} $1 != ".."
        FindClose $0
        MessageBox MB_OK|MB_ICONSTOP "$INSTDIR already holds other files. Choose a new or empty folder for ${PRODUCT}." /SD IDOK
        SetErrorLevel 2
        Quit
      ${EndIf}
      FindNext $0 $1
    ${Loop}
    FindClose $0
  ${EndIf}
  !insertmacro BelowFolder "$INSTDIR" "$PROGRAMFILES64"
  ${IfNot} $0 == 1
    !insertmacro BelowFolder "$INSTDIR" "$PROGRAMFILES"
  ${EndIf}
  ${If} $0 == 1
    Return
  ${EndIf}
  CreateDirectory "$INSTDIR"
  InitPluginsDir
  ${If} ${RunningX64}
    File "/oname=$PLUGINSDIR\vorlen-setup.exe" "${BIN64}/vorlen-setup.exe"
  ${Else}
    File "/oname=$PLUGINSDIR\vorlen-setup.exe" "${BIN32}/vorlen-setup.exe"
  ${EndIf}
  !insertmacro RunSetup "$PLUGINSDIR" 'secure-folder "$INSTDIR"'
  Delete "$PLUGINSDIR\vorlen-setup.exe"
  ${If} $0 != 0
    MessageBox MB_OK|MB_ICONSTOP "The permissions of $INSTDIR could not be set so that only administrators can change it. Choose a folder in Program Files." /SD IDOK
    SetErrorLevel 2
    Quit
  ${EndIf}
FunctionEnd

Section "Explorer extensions" SecMain
  SectionIn RO
  !insertmacro NativeRegView
  StrCpy $R9 0
  Call SecureInstallFolder
  ${If} ${RunningX64}
    !insertmacro InstallExtensions "${BIN64}" "$INSTDIR"
    !insertmacro InstallFile "${EXE64}" "$INSTDIR\bin" "thumbrix.exe"
  ${Else}
    !insertmacro InstallExtensions "${BIN32}" "$INSTDIR"
    !insertmacro InstallFile "${EXE32}" "$INSTDIR\bin" "thumbrix.exe"
  ${EndIf}
  !insertmacro NativeRegsvr "/s" "$INSTDIR"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "For 32-bit programs" Sec32
  ${If} ${RunningX64}
    !insertmacro InstallExtensions "${BIN32}" "$INSTDIR\x86"
    !insertmacro RunRegsvr "$WINDIR\SysWOW64\regsvr32.exe" "/s" "$INSTDIR\x86"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "Thumbrix32BitExtensions" 1
  ${EndIf}
SectionEnd

; Choices that the associations below read.
Section /o "Colour files in thumbnails" SecExtractor
SectionEnd
Section /o "Take over file types" SecTakeOver
SectionEnd

Section /o "Add to PATH" SecPath
  !insertmacro NativeRegView
  !insertmacro RunSetup "$INSTDIR" 'path-add "$INSTDIR\bin"'
  ${If} $0 == 3
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH cannot be read whole, so it was left as it is. Add $INSTDIR\bin to it by hand." /SD IDOK
  ${ElseIf} $0 != 0
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH could not be changed. Add $INSTDIR\bin to it by hand." /SD IDOK
  ${Else}
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${EndIf}
SectionEnd

; Each architecture's vorlen-setup.exe associates its registry view: the
; native one, then on 64-bit Windows the 32-bit one.
Section "-Associations"
  !insertmacro Associate "$INSTDIR"
  ${If} ${RunningX64}
  ${AndIf} ${SectionIsSelected} ${Sec32}
    !insertmacro Associate "$INSTDIR\x86"
  ${EndIf}
SectionEnd

!insertmacro MUI_FUNCTION_DESCRIPTION_BEGIN
  !insertmacro MUI_DESCRIPTION_TEXT ${SecMain} "Thumbnails, previews and figures of designs in Explorer, the design page and context menu, and thumbrix.exe."
  !insertmacro MUI_DESCRIPTION_TEXT ${Sec32} "The same extensions for the Open and Save dialogs of 32-bit programs."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecExtractor} "Thumbnails drawn in Explorer's own process, with the companion colour files beside a design, instead of in the isolated thumbnail process."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecTakeOver} "Show designs also in file types another program already shows (such as .dat); its handlers come back when Thumbrix is removed. Windows' own pictures stay Windows'."
  !insertmacro MUI_DESCRIPTION_TEXT ${SecPath} "Put the folder of thumbrix.exe on the system PATH, for command prompts."
!insertmacro MUI_FUNCTION_DESCRIPTION_END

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
  ${GetOptions} $1 "/TAKEOVER" $2
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${SecTakeOver}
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
  Delete /REBOOTOK "${FOLDER}\vorlen-setup.exe"
!macroend

Section "Uninstall"
  StrCpy $R9 0
  ReadRegDWORD $3 HKLM "${UNINSTALL_KEY}" "Thumbrix32BitExtensions"

  ; The 32-bit view first, then the native one; each vorlen-setup.exe removes
  ; what it wrote in its view and puts back what it replaced.
  ${If} $3 = 1
    !insertmacro RunSetup "$INSTDIR\x86" "dissociate"
    !insertmacro RunRegsvr "$WINDIR\SysWOW64\regsvr32.exe" "/u /s" "$INSTDIR\x86"
    !insertmacro RemoveExtensions "$INSTDIR\x86"
    RMDir /REBOOTOK "$INSTDIR\x86"
  ${EndIf}
  !insertmacro RunSetup "$INSTDIR" "dissociate"
  !insertmacro NativeRegsvr "/u /s" "$INSTDIR"

  ; Takes away only the entry the installation added, if it is still there.
  !insertmacro RunSetup "$INSTDIR" "path-remove"
  ${If} $0 == 0
    SendMessage ${HWND_BROADCAST} ${WM_SETTINGCHANGE} 0 "STR:Environment" /TIMEOUT=5000
  ${Else}
    MessageBox MB_OK|MB_ICONEXCLAMATION "The system PATH cannot be read whole, so it was left as it is: remove $INSTDIR\bin from it by hand." /SD IDOK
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
