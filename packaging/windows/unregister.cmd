@echo off
rem Unregisters the modules of this kit that register.cmd registered.
rem
rem   unregister.cmd [x86 ^| x64]     only the module of that width
rem
rem Needs a command prompt opened with "Run as administrator"; the exit codes are register.cmd's.
call "%~dp0register.cmd" /u %*
exit /b %errorlevel%
