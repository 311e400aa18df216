; The Windows installer of mervano, made on Debian by scripts/windows-installer:
;   makensis -INPUTCHARSET UTF8 -DVERSION=<x.y.z> -DSTAGE=<folder> -DOUTFILE=<setup.exe> -DSIZE_KB=<n> mervano.nsi
; STAGE holds the installed tree: bin\ (programs, DLLs, qt.conf, 7zz.exe),
; plugins\, translations\ and share\doc\mervano\ (the guide).
; A 64-bit installer: it runs where wine64 alone runs, as the programs do.
Target amd64-unicode
ManifestDPIAware true
SetCompressor /SOLID lzma

!ifndef VERSION | STAGE | OUTFILE | SIZE_KB
  !error "VERSION, STAGE, OUTFILE and SIZE_KB are set by scripts/windows-installer"
!endif

!define PRODUCT "Склад"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\mervano"

Name "${PRODUCT} (mervano ${VERSION})"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\mervano"
InstallDirRegKey HKLM "${UNINSTALL_KEY}" "InstallLocation"
RequestExecutionLevel admin
BrandingText "mervano ${VERSION}"

!include MUI2.nsh

!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\bin\mervano.exe"
!define MUI_FINISHPAGE_RUN_PARAMETERS "--desktop"
!define MUI_FINISHPAGE_RUN_TEXT "Запустить «${PRODUCT}»"
!define MUI_FINISHPAGE_SHOWREADME "$INSTDIR\share\doc\mervano\guide.html"
!define MUI_FINISHPAGE_SHOWREADME_TEXT "Открыть руководство пользователя"
!define MUI_FINISHPAGE_SHOWREADME_NOTCHECKED

!insertmacro MUI_PAGE_WELCOME
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "Russian"

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileDescription" "Установка программы складского учёта"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=${LANG_RUSSIAN} "LegalCopyright" "mervano"

Function .onInit
  SetRegView 64
  ; Shortcuts and the Add/Remove Programs entry are for every user of the computer.
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetRegView 64
  SetShellVarContext all
FunctionEnd

Section "mervano"
  SetOutPath "$INSTDIR"
  File /r "${STAGE}\*.*"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; Started from the menu the program offers a data folder and remembers it;
  ; --desktop is what makes it do so, and it then works in that folder.
  SetOutPath "$INSTDIR\bin"
  CreateShortCut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\bin\mervano.exe" "--desktop" \
    "$INSTDIR\bin\mervano.exe" 0 SW_SHOWNORMAL "" "Учёт товаров и материалов на главном складе и в отделах"
  CreateShortCut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\bin\mervano.exe" "--desktop" \
    "$INSTDIR\bin\mervano.exe" 0 SW_SHOWNORMAL "" "Учёт товаров и материалов на главном складе и в отделах"

  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT} (mervano)"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "mervano"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\bin\mervano.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" ${SIZE_KB}
SectionEnd

Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  ; Only what the installer put there: a folder the user chose may hold more,
  ; and the data folders are elsewhere (under the user's Documents).
  RMDir /r "$INSTDIR\bin"
  RMDir /r "$INSTDIR\plugins"
  RMDir /r "$INSTDIR\translations"
  RMDir /r "$INSTDIR\share"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
