# Whole-command benchmark of snapPhoto over photo shapes of the same pixel
# count, from square to one pixel wide: each call writes an existing
# variable's value in place, and each shape's time is compared with the
# square photo's in the same layout and row order. Needs a display:
#
#     xvfb-run -a tclsh8.6 bench/shapesBench.tcl build/snapPhoto.so ?rounds? ?pixels?
#
# `pixels` (default 1048576, a power of 4) sets every photo's pixel count;
# the shapes are the square and the widths 64, 16, 8, 4, 2 and 1. Times are
# wall-clock medians over rounds of the mean of a few calls; within a layout
# and row order the shapes' rounds are interleaved, each round starting one
# shape further on, so that a change in the machine's load hits them alike.
#
# Targets beside each ratio: top down 1.3 for every shape; bottom up 1.3
# where a source row holds at least 64 bytes and 2 for narrower rows.

package require Tk
wm withdraw .

if {[llength $argv] < 1} {
    puts stderr "usage: shapesBench.tcl snapPhoto.so ?rounds? ?pixels?"
    exit 2
}
lassign $argv snapLibrary rounds pixels
if {$rounds eq ""} {
    set rounds 9
}
if {$pixels eq ""} {
    set pixels 1048576
}
load [file normalize $snapLibrary]

set side [expr {int(sqrt($pixels))}]
if {$side * $side != $pixels} {
    puts stderr "pixels must be a square number"
    exit 2
}
set widths [list $side 64 16 8 4 2 1]
set layouts {rgba bgra bgr rgb a r0}

source [file join [file dirname [info script]] benchCommon.tcl]

# The median microseconds per call of each script, run at global level:
# each round runs every script once untimed, then times `count` calls of it.
proc measure {scripts count} {
    set n [llength $scripts]
    set times [lrepeat $n {}]
    for {set r 0} {$r < $::rounds} {incr r} {
        for {set k 0} {$k < $n} {incr k} {
            set i [expr {($r + $k) % $n}]
            set script [lindex $scripts $i]
            uplevel #0 $script
            lset times $i end+1 [lindex [uplevel #0 [list time $script $count]] 0]
        }
    }
    return [lmap caseTimes $times {median $caseTimes}]
}

proc target {width reverse} {
    expr {$reverse eq "" || $width * 4 >= 64 ? 1.3 : 2.0}
}

puts "snapPhoto shapes benchmark: [exec uname -srm],\
      [string trim [lindex [split [exec grep -m1 {model name} /proc/cpuinfo] :] 1]],\
      [exec nproc] cores, load [lindex [exec cat /proc/loadavg] 0]"
set walk [expr {[info commands snapPhoto::walk] ne "" ? [snapPhoto::walk] : "?"}]
puts "walk $walk; $pixels pixels a photo; medians of $rounds rounds;\
      each cell: ms per call, and that time over the ${side}x$side photo's"

foreach width $widths {
    set height [expr {$pixels / $width}]
    set photo($width) [makePhoto $width $height]
    lappend header "${width}x$height"
}

set worst {}
foreach reverse {{} -reverse} {
    set order [expr {$reverse eq "" ? "top down" : "bottom up"}]
    puts "\n== $order; targets: [join [lmap width [lrange $widths 1 end] {
        format %s=%.1f $width [target $width $reverse]}] {, }]"
    puts [format "%-7s %s" layout [join [lmap h $header {format %15s $h}] ""]]
    foreach layout $layouts {
        set ::out [snapPhoto -format $layout $photo($side)]
        set times [measure [lmap width $widths {
            list snapPhoto -format $layout {*}$reverse $photo($width) ::out
        }] 10]
        set square [lindex $times 0]
        set cells {}
        foreach width $widths time $times {
            set ratio [expr {$time / $square}]
            set mark [expr {$ratio > [target $width $reverse] ? "!" : " "}]
            lappend cells [format "%7.3f %5.2f%s" [expr {$time / 1000.0}] $ratio $mark]
            if {$width != $side} {
                lappend worst [list [expr {$ratio / [target $width $reverse]}] \
                    "$layout $order ${width}x[expr {$pixels / $width}]: [format %.2f $ratio]"]
            }
        }
        puts [format "%-7s %s" $layout [join $cells ""]]
    }
}
set worst [lsort -real -decreasing -index 0 $worst]
puts "\n(! marks a ratio above its target)"
puts "closest to or past its target: [lindex $worst 0 1]\
      ([format %.0f [expr {[lindex $worst 0 0] * 100}]]% of the target)"
exit 0
