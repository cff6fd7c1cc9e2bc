# snapPhoto of one photo into a variable, with nothing but Tcl and Tk: the
# same script runs in Linux's tclsh and in the Windows tclsh (under Wine),
# so that the two builds can be compared on one machine. Prints the median
# over rounds of the mean time of a batch of calls, for the variable that
# already holds a value of the output's size (converted in place) and for
# a fresh variable each call.
#
#     xvfb-run -a tclsh8.6 bench/intoVariableBench.tcl build/snapPhoto.so ?side? ?format? ?rounds?
#     xvfb-run -a env WINEPREFIX=... /usr/lib/wine/wine64 tclsh86.exe \
#         bench/intoVariableBench.tcl build-windows/snapPhoto.dll ?side? ?format? ?rounds?
#
# Defaults: a 2000x2000 photo, format rgb, 21 rounds of 10 calls.

package require Tk
wm withdraw .

if {[llength $argv] < 1} {
    puts stderr "usage: intoVariableBench.tcl library ?side? ?format? ?rounds?"
    exit 2
}
lassign $argv library side format rounds
foreach {name default} {side 2000 format rgb rounds 21} {
    if {[set $name] eq ""} {
        set $name $default
    }
}
load [file normalize $library] Snapphoto

source [file join [file dirname [info script]] benchCommon.tcl]
set photo [makePhoto $side $side]

# Milliseconds a call, median over the rounds of batches of `calls`.
proc measure {script {calls 10}} {
    uplevel #0 $script
    set times {}
    for {set round 0} {$round < $::rounds} {incr round} {
        set start [clock microseconds]
        for {set i 0} {$i < $calls} {incr i} {
            uplevel #0 $script
        }
        lappend times [expr {([clock microseconds] - $start) / 1000.0 / $calls}]
    }
    return [median $times]
}

set inPlace [measure {snapPhoto -format $format $photo held}]
set fresh [measure {unset -nocomplain fresh; snapPhoto -format $format $photo fresh}]
puts [format "%s %s Tcl %s, %dx%d %s: into a held variable %.3f ms, into a new one %.3f ms" \
          $tcl_platform(os) $tcl_platform(machine) [info patchlevel] $side $side $format \
          $inPlace $fresh]
exit
