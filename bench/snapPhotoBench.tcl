# Whole-command benchmark of snapPhoto on real Tk photos, beside a plain
# copy of the same bytes (the benchCopy command: one memcpy into a variable's
# value in place, through the same call overhead), the least work for a new
# value (benchNewValue: one new byte array and one memcpy into it), both
# reading the photo's storage itself, where snapPhoto reads, Tk's own
# exports, and Pillow's ImageTk.getimage when Debian's python3-pil.imagetk
# is installed. Prints medians and ratios, all measured in this one run.
# Needs a display:
#
#     xvfb-run -a tclsh8.6 bench/snapPhotoBench.tcl build/snapPhoto.so \
#         build/bench/benchCopy.so ?rounds? ?sides?
#
# Times are wall-clock medians over rounds of the mean of a few calls. The
# cases that are compared with each other have their rounds interleaved, so
# that a change in the machine's load hits them alike. Beside the times:
# the minor page faults per call (the process's minflt from /proc/self/stat
# before and after each timed batch), which count the fresh pages a new
# value's block gets from the kernel. `sides` (default {2000 4000}) is for
# quick runs, e.g. {200 400}.

package require Tk
wm withdraw .

if {[llength $argv] < 2} {
    puts stderr "usage: snapPhotoBench.tcl snapPhoto.so benchCopy.so ?rounds?"
    exit 2
}
lassign $argv snapLibrary copyLibrary rounds sides
if {$rounds eq ""} {
    set rounds 9
}
if {$sides eq ""} {
    set sides {2000 4000}
}
lassign $sides small large
load [file normalize $snapLibrary]
load [file normalize $copyLibrary] Benchcopy

set layouts {rgba rgb bgra bgr argb abgr a g r0 0 rgbargba}

source [file join [file dirname [info script]] benchCommon.tcl]

# The minor page faults of this process so far: field 10 of
# /proc/self/stat, counted after the command name in parentheses.
proc minorFaults {} {
    set channel [open /proc/self/stat]
    set stat [read $channel]
    close $channel
    return [lindex [string range $stat [string last ")" $stat]+2 end] 7]
}

# The median microseconds per call of each script, run in the caller's
# frame. Each round runs every script once untimed, then times `count`
# calls of it, the scripts one after another, each round starting one
# script further on. The median minor page faults
# per call of each script go to the array faultsPerCall, by the script's index.
proc measure {scripts count {roundCount ""}} {
    if {$roundCount eq ""} {
        set roundCount $::rounds
    }
    set times [lrepeat [llength $scripts] {}]
    set faultCounts [lrepeat [llength $scripts] {}]
    # Rounds start one script further on each time, so that no script is
    # always the one that runs after a given other one: a case that runs
    # after a copy of the same photo finds its bytes in the cache.
    set n [llength $scripts]
    for {set r 0} {$r < $roundCount} {incr r} {
        for {set k 0} {$k < $n} {incr k} {
            set i [expr {($r + $k) % $n}]
            set script [lindex $scripts $i]
            uplevel 1 $script
            set before [minorFaults]
            lset times $i end+1 [lindex [uplevel 1 [list time $script $count]] 0]
            lset faultCounts $i end+1 [expr {double([minorFaults] - $before) / $count}]
        }
    }
    array unset ::faultsPerCall
    set i 0
    foreach caseFaults $faultCounts {
        set ::faultsPerCall($i) [median $caseFaults]
        incr i
    }
    return [lmap caseTimes $times {median $caseTimes}]
}

# The page faults per call of the script of that index in the last measure.
proc faults {index} {
    set count $::faultsPerCall($index)
    return [format [expr {$count < 10 ? "%.1f" : "%.0f"}] $count]
}

proc row {args} {
    puts [format "%-22s %10s %10s %10s %10s %10s %10s %10s" {*}$args]
}

proc ms {us} {
    format %.3f [expr {$us / 1000.0}]
}

proc ratio {a b} {
    format %.2f [expr {double($a) / $b}]
}

# Pillow's ImageTk.getimage(photo).tobytes() on a photo of the same size, in
# a Python process of its own (Debian's python3, for which the package is
# built); empty when Pillow or its ImageTk is missing.
proc pillowMicroseconds {side} {
    set script {
import statistics, sys, time, tkinter
from PIL import ImageTk
side, rounds = int(sys.argv[1]), int(sys.argv[2])
root = tkinter.Tk()
root.withdraw()
pattern = bytes(b for i in range(251) for b in ((i * 7) & 255, (i * 13) & 255, (i * 29) & 255))
size = side * side * 3
pixels = (pattern * (size // len(pattern) + 1))[:size]
photo = tkinter.PhotoImage(width=side, height=side)
root.tk.call(photo.name, "put", b"P6\n%d %d\n255\n" % (side, side) + pixels, "-format", "ppm")
assert len(ImageTk.getimage(photo).tobytes()) == side * side * 4
times = []
for _ in range(rounds):
    start = time.perf_counter()
    for _ in range(3):
        ImageTk.getimage(photo).tobytes()
    times.append((time.perf_counter() - start) / 3 * 1e6)
print(statistics.median(times))
}
    set python [expr {[file executable /usr/bin/python3] ? "/usr/bin/python3" : "python3"}]
    if {[catch {exec $python -c "import tkinter, PIL.ImageTk" 2>@1}]} {
        return ""
    }
    return [exec $python -c $script $side $::rounds]
}

puts "snapPhoto whole-command benchmark: [exec uname -srm],\
      [string trim [lindex [split [exec grep -m1 {model name} /proc/cpuinfo] :] 1]],\
      [exec nproc] cores, load [lindex [exec cat /proc/loadavg] 0]"
puts "medians of $rounds rounds; memcpy = benchCopy of the photo's storage\
      (of the output's size for formats of more than 4 letters)"

foreach side $sides {
    set photo($side) [makePhoto $side $side]
    set wide$side [snapPhoto -format rgbargba $photo($side)]
    set out$side [snapPhoto -format rgba $photo($side)]
}

puts "\n== Into an existing variable (in place), ms and page faults per call;\
      target: x memcpy <= 1.3 (<= 1.5 past 4 letters)"
row layout "$small ms" "x memcpy" "faults" "$large ms" "x memcpy" "faults" "per byte"
row "" "" "" "" "" "" "" "$large/$small"
foreach layout $layouts {
    foreach reverse {{} -reverse} {
        # The copy writes the variable the command writes, so that both
        # write the same memory. Each side is measured on its own: a case
        # that follows the larger photo's copy finds nothing in the cache.
        set measured {}
        foreach side $sides {
            set source [expr {[string length $layout] > 4 ? "\$wide$side" : "-photo $photo($side)"}]
            lappend measured {*}[measure [list \
                "snapPhoto -format $layout $reverse $photo($side) out$side" \
                "benchCopy $source out$side"] 10] [faults 0]
        }
        lassign $measured snapSmall copySmall faultsSmall snapLarge copyLarge faultsLarge
        row "$layout [expr {$reverse eq {} ? {forward} : {reverse}}]" \
            [ms $snapSmall] [ratio $snapSmall $copySmall] $faultsSmall \
            [ms $snapLarge] [ratio $snapLarge $copyLarge] $faultsLarge \
            [ratio [expr {$snapLarge / double($large) / $large}] \
                   [expr {$snapSmall / double($small) / $small}]]
    }
}

foreach side $sides {
    puts "\n== ${side}x$side photo as the result, into a new variable, and others' exports"
    puts "least work = benchNewValue: one new byte array and one memcpy of the photo's storage"
    lassign [measure [list "snapPhoto -format rgba $photo($side)" \
                          "benchNewValue -photo $photo($side)" \
                          "unset -nocomplain fresh; snapPhoto -format rgba $photo($side) fresh" \
                          "unset -nocomplain fresh; benchNewValue -photo $photo($side) fresh" \
                          "snapPhoto -format rgb $photo($side)" \
                          "benchCopy -photo $photo($side) out$side"] 5] \
        rgba least rgbaVariable leastVariable rgb copy
    puts "snapPhoto -format rgba as the result:   [ms $rgba] ms = [ratio $rgba $least] x least\
          work ([ms $least] ms, [faults 1] faults); [faults 0] faults; target <= 1.15"
    puts "snapPhoto -format rgba into a new var:  [ms $rgbaVariable] ms = [ratio $rgbaVariable\
          $leastVariable] x least work into a new var ([ms $leastVariable] ms, [faults 3]\
          faults); [faults 2] faults; target <= 1.15"
    puts "snapPhoto -format rgb as the result:    [ms $rgb] ms, [faults 4] faults"
    puts "benchCopy of the storage (in place):    [ms $copy] ms, [faults 5] faults"
    lassign [measure [list "$photo($side) data -format ppm" \
                          "snapPhoto -format rgb $photo($side)"] 1 3] ppm rgbAgain
    puts "Tk data -format ppm: [ms $ppm] ms = [ratio $ppm $rgbAgain] x snapPhoto rgb as the\
          result ([ms $rgbAgain] ms in the same rounds; [faults 0] and [faults 1] faults;\
          target >= 4 at 2000, >= 1.5 at 4000)"
    set pillow [pillowMicroseconds $side]
    if {$pillow eq ""} {
        puts "Pillow ImageTk.getimage(photo).tobytes(): skipped, no Pillow ImageTk"
    } else {
        puts "Pillow ImageTk.getimage(photo).tobytes(): [ms $pillow] ms =\
              [ratio $pillow $rgba] x snapPhoto rgba as the result (target >= 12 at 2000)"
    }
    # Tk's list-of-colours export and a per-pixel get loop are far slower;
    # they run on a 200x200 corner of the photo, scaled by the pixel count.
    set corner [image create photo -width 200 -height 200]
    $corner copy $photo($side) -from 0 0 200 200
    set scale [expr {double($side * $side) / (200 * 200)}]
    lassign [measure [list "$corner data"] 1 3] data
    set data [expr {$data * $scale}]
    puts "Tk data (200x200, scaled): [ms $data] ms = [ratio $data $rgb] x snapPhoto rgb"
    set begin [clock microseconds]
    for {set y 0} {$y < 200} {incr y} {
        for {set x 0} {$x < 200} {incr x} {
            $corner get $x $y
        }
    }
    set get [expr {([clock microseconds] - $begin) * $scale}]
    puts "Tk get loop (200x200, scaled): [ms $get] ms = [ratio $get $rgb] x snapPhoto rgb"
    image delete $corner
}

puts "\n== 1x1 photo, microseconds per call (1000 calls a round; target <= 1)"
set tiny [image create photo -width 1 -height 1]
$tiny put {{#0a0b0c}}
set tinyOut [snapPhoto -format rgba $tiny]
lassign [measure [list "snapPhoto $tiny" "snapPhoto -format rgba $tiny tinyOut" \
                      "image width $tiny"] 1000] result variable width
puts "rgb as the result: [format %.2f $result] us; rgba into a variable: [format %.2f $variable]\
      us; Tk's image width: [format %.2f $width] us"
exit 0
