; Veltrik's per-user installer: no administrator, everything under the user's own folders and
; HKCU. Built by CMake (installer target) with Debian's makensis:
;   makensis -DVERSION=0.1.0 -DAPP_EXE=veltrik.exe -DCLI_EXE=veltrik-enhance.exe [-DICON=veltrik.ico]
;            -DOUTFILE=Veltrik-Setup-0.1.0.exe veltrik.nsi
; Silent use: Setup.exe /S [/NOAUTOSTART]; uninstall.exe /S [/REMOVESETTINGS].
Unicode true
; The default 32-bit stub installs nothing under a 64-bit-only Wine, and Veltrik is 64-bit.
Target amd64-unicode
SetCompressor /SOLID lzma
ManifestDPIAware true

!include MUI2.nsh
!include FileFunc.nsh
!include LogicLib.nsh
!include Sections.nsh

!define APP "Veltrik"
!define APP_ID "app.veltrik.desktop.client"
!define PUBLISHER "Veltrik"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define UNINST_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${APP}"
; The running program holds this mutex for the user's session (one instance per session).
!define MUTEX "Local\${APP_ID}"
!define SYNCHRONIZE 0x00100000

Name "${APP}"
OutFile "${OUTFILE}"
RequestExecutionLevel user
InstallDir "$LOCALAPPDATA\Programs\${APP}"
BrandingText "${APP} ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey "ProductName" "${APP}"
VIAddVersionKey "ProductVersion" "${VERSION}"
VIAddVersionKey "FileVersion" "${VERSION}"
VIAddVersionKey "FileDescription" "${APP} setup"
VIAddVersionKey "CompanyName" "${PUBLISHER}"
VIAddVersionKey "LegalCopyright" "${PUBLISHER}"
!ifdef ICON
  !if /FileExists "${ICON}"
    !define MUI_ICON "${ICON}"
    !define MUI_UNICON "${ICON}"
  !endif
!endif

!define MUI_COMPONENTSPAGE_NODESC
!define MUI_FINISHPAGE_RUN "$INSTDIR\veltrik.exe"
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_COMPONENTS
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; Asks a running Veltrik to quit (veltrik.exe --quit hands it to the running instance) and
; waits until its mutex is gone; nothing to do when none runs.
!macro END_RUNNING prefix
Function ${prefix}EndRunning
  System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${MUTEX}") p .r0'
  ${If} $0 P= 0
    Return
  ${EndIf}
  System::Call 'kernel32::CloseHandle(p r0)'
  DetailPrint "Ending the running ${APP}"
  ${If} ${FileExists} "$INSTDIR\veltrik.exe"
    ExecWait '"$INSTDIR\veltrik.exe" --quit'
  ${EndIf}
  StrCpy $1 0
  ${Do}
    Sleep 100
    System::Call 'kernel32::OpenMutexW(i ${SYNCHRONIZE}, i 0, w "${MUTEX}") p .r0'
    ${If} $0 P= 0
      Return
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p r0)'
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 100
  DetailPrint "${APP} did not end within 10 seconds"
FunctionEnd
!macroend
!insertmacro END_RUNNING ""
!insertmacro END_RUNNING "un."

; A program that has just released its mutex may still hold its image open for a moment.
!macro DELETE_WHEN_FREE path
  StrCpy $1 0
  ${Do}
    ClearErrors
    Delete "${path}"
    ${IfNot} ${FileExists} "${path}"
      ${Break}
    ${EndIf}
    Sleep 100
    IntOp $1 $1 + 1
  ${LoopUntil} $1 >= 50
!macroend

Section "${APP} (required)" SecApp
  SectionIn RO
  Call EndRunning
  SetOutPath "$INSTDIR"
  !insertmacro DELETE_WHEN_FREE "$INSTDIR\veltrik.exe"
  File "/oname=veltrik.exe" "${APP_EXE}"
  File "/oname=veltrik-enhance.exe" "${CLI_EXE}"
  WriteUninstaller "$INSTDIR\uninstall.exe"
  CreateShortcut "$SMPROGRAMS\${APP}.lnk" "$INSTDIR\veltrik.exe" "" "$INSTDIR\veltrik.exe" 0
  ; Autostart is the next section's choice, also on an upgrade that drops it.
  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayName" "${APP}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINST_KEY}" "Publisher" "${PUBLISHER}"
  WriteRegStr HKCU "${UNINST_KEY}" "DisplayIcon" "$INSTDIR\veltrik.exe,0"
  WriteRegStr HKCU "${UNINST_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINST_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINST_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINST_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINST_KEY}" "EstimatedSize" $0
SectionEnd

Section "Start ${APP} when you log in" SecAutostart
  WriteRegStr HKCU "${RUN_KEY}" "${APP}" '"$INSTDIR\veltrik.exe"'
SectionEnd

Section "un.${APP} (required)" UnSecApp
  SectionIn RO
  Call un.EndRunning
  Delete "$SMPROGRAMS\${APP}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${APP}"
  DeleteRegKey HKCU "${UNINST_KEY}"
SectionEnd

; Kept unless asked: the settings, the presets and the API key belong to the user.
Section /o "un.Remove my settings and API key" UnSecSettings
  ExecWait '"$INSTDIR\veltrik-enhance.exe" --forget-key'
  RMDir /r "$APPDATA\${APP_ID}"
SectionEnd

Section "-un.Files"
  !insertmacro DELETE_WHEN_FREE "$INSTDIR\veltrik.exe"
  Delete "$INSTDIR\veltrik-enhance.exe"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd

Function .onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/NOAUTOSTART" $1
  ${IfNot} ${Errors}
    !insertmacro UnselectSection ${SecAutostart}
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext current
  ${GetParameters} $0
  ClearErrors
  ${GetOptions} $0 "/REMOVESETTINGS" $1
  ${IfNot} ${Errors}
    !insertmacro SelectSection ${UnSecSettings}
  ${EndIf}
FunctionEnd
