; The Windows installer: per user, no administrator rights. The programs go to
; %LOCALAPPDATA%\Programs\Carvell Online; the Start-menu shortcut starts the launcher in
; %APPDATA%\Carvell Online, the folder that holds the player's list and settings.
; carvell://join/ links open the launcher: the scheme is registered for the current user.
; Uninstalling removes the programs, shortcuts and the scheme, and keeps that folder.
; makensis -DVERSION=x.y.z -DSTAGE=<unpacked zip folder> -DICON=<.ico> -DOUTFILE=<setup.exe> installer.nsi
; The programs are 64-bit, and so is the installer (it needs no 32-bit Windows layer).
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel user
SetCompressor /SOLID lzma

!define NAME "Carvell Online"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\CarvellOnline"
!define DATA_DIR "$APPDATA\${NAME}"
!define URL_KEY "Software\Classes\carvell"

Name "${NAME}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${NAME}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${NAME} ${VERSION}"

VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${NAME}"
VIAddVersionKey "FileDescription" "${NAME} setup"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "LegalCopyright" "GNU General Public License, version 3 or later"

!include "MUI2.nsh"
!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${NAME}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartLauncher
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Install"
  SetShellVarContext current
  SetOutPath "$INSTDIR"
  File "${STAGE}\carvell_launcher.exe"
  File "${STAGE}\carvell_connect.exe"
  File "${STAGE}\README.txt"
  SetOutPath "$INSTDIR\licenses"
  File "${STAGE}\licenses\*.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  ; The working folder of the shortcut: the launcher keeps its list there.
  CreateDirectory "${DATA_DIR}"
  SetOutPath "${DATA_DIR}"
  CreateShortcut "$SMPROGRAMS\${NAME}.lnk" "$INSTDIR\carvell_launcher.exe" "" "$INSTDIR\carvell_launcher.exe" 0
  CreateShortcut "$SMPROGRAMS\${NAME} Direct Connect.lnk" "$INSTDIR\carvell_connect.exe" "" "$INSTDIR\carvell_connect.exe" 0

  ; Join links. The command cannot set a working folder: the launcher, finding itself
  ; beside uninstall.exe, moves to ${DATA_DIR} when it is given a link.
  WriteRegStr HKCU "${URL_KEY}" "" "URL:${NAME} join link"
  WriteRegStr HKCU "${URL_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${URL_KEY}\DefaultIcon" "" '"$INSTDIR\carvell_launcher.exe",0'
  WriteRegStr HKCU "${URL_KEY}\shell\open\command" "" '"$INSTDIR\carvell_launcher.exe" "%1"'

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${NAME}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\carvell_launcher.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  SectionGetSize 0 $0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

Function StartLauncher
  SetOutPath "${DATA_DIR}"
  Exec '"$INSTDIR\carvell_launcher.exe"'
FunctionEnd

; The player's folder (list, password key data, imgui.ini, logs) is left in place.
Section "Uninstall"
  SetShellVarContext current
  Delete "$SMPROGRAMS\${NAME}.lnk"
  Delete "$SMPROGRAMS\${NAME} Direct Connect.lnk"
  Delete "$INSTDIR\carvell_launcher.exe"
  Delete "$INSTDIR\carvell_connect.exe"
  Delete "$INSTDIR\README.txt"
  RMDir /r "$INSTDIR\licenses"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
  DeleteRegKey HKCU "${URL_KEY}"
SectionEnd
