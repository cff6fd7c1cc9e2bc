@echo off
rem snapphoto: an image file in, raw pixel bytes out. Runs snapphoto.tcl,
rem beside this file, with the tclsh on the PATH, or the one that
rem SNAPPHOTO_TCLSH names (for example C:\Tcl\bin\tclsh86t.exe).
setlocal
if not defined SNAPPHOTO_TCLSH set SNAPPHOTO_TCLSH=tclsh
"%SNAPPHOTO_TCLSH%" "%~dp0snapphoto.tcl" %*
exit /b %ERRORLEVEL%
