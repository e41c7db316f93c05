@echo off
rem Registers the Quorvelan MPEG-4 Muxer of this kit so that applications of both widths find it: the
rem 32-bit module x86\qvm4muxer.ax with the 32-bit regsvr32, the 64-bit module x64\qvm4muxer.ax with the
rem 64-bit one. On 32-bit Windows only the 32-bit module is registered.
rem
rem   register.cmd [x86 ^| x64]       only the module of that width
rem   register.cmd /u [x86 ^| x64]    unregisters instead (what unregister.cmd does)
rem
rem Needs a command prompt opened with "Run as administrator". Exits with 0 when every module asked for
rem was (un)registered, 1 when one was not or the prompt is not elevated, 2 for a wrong argument.
setlocal EnableExtensions
set "kit=%~dp0"
set "verb=registered"
set "undo="
if /i "%~1"=="/u" (
    set "undo=/u"
    set "verb=unregistered"
    shift
)
set "only=%~1"
if "%only%"=="" goto :width_known
if /i "%only%"=="x86" goto :width_known
if /i "%only%"=="x64" goto :width_known
goto :usage
:width_known

call :elevated
if errorlevel 1 (
    echo qvm4muxer: this prompt is not elevated: open a command prompt with "Run as administrator" and run %~nx0 again
    exit /b 1
)

rem The regsvr32 of each width: on 64-bit Windows the 64-bit one is in System32 (Sysnative when this
rem prompt itself is 32-bit) and the 32-bit one in SysWOW64; on 32-bit Windows there is only System32.
set "sys64="
if /i "%PROCESSOR_ARCHITECTURE%"=="AMD64" set "sys64=%SystemRoot%\System32"
if /i "%PROCESSOR_ARCHITECTURE%"=="ARM64" set "sys64=%SystemRoot%\System32"
if defined PROCESSOR_ARCHITEW6432 set "sys64=%SystemRoot%\Sysnative"
set "sys32=%SystemRoot%\System32"
if defined sys64 set "sys32=%SystemRoot%\SysWOW64"

set status=0
if /i not "%only%"=="x64" call :one x86 "%sys32%"
if errorlevel 1 set status=1
if /i "%only%"=="x86" exit /b %status%
if not defined sys64 (
    if /i "%only%"=="x64" (
        echo qvm4muxer: this Windows is 32-bit: x64\qvm4muxer.ax cannot be %verb% here
        exit /b 1
    )
    exit /b %status%
)
call :one x64 "%sys64%"
if errorlevel 1 set status=1
exit /b %status%

:one
if not exist "%kit%%1\qvm4muxer.ax" (
    echo qvm4muxer: %kit%%1\qvm4muxer.ax is missing
    exit /b 1
)
"%~2\regsvr32.exe" /s %undo% "%kit%%1\qvm4muxer.ax"
if errorlevel 1 (
    echo qvm4muxer: %1\qvm4muxer.ax was not %verb%: %~2\regsvr32.exe failed with code %errorlevel%
    exit /b 1
)
echo qvm4muxer: %verb% %1\qvm4muxer.ax with %~2\regsvr32.exe
exit /b 0

:elevated
rem Registration writes machine-wide classes: a prompt that cannot write there is not elevated.
"%SystemRoot%\System32\reg.exe" add "HKLM\SOFTWARE\Classes\QVM4MuxerElevationCheck" /f >nul 2>&1
if errorlevel 1 exit /b 1
"%SystemRoot%\System32\reg.exe" delete "HKLM\SOFTWARE\Classes\QVM4MuxerElevationCheck" /f >nul 2>&1
exit /b 0

:usage
echo usage: %~nx0 [/u] [x86 ^| x64]
exit /b 2
