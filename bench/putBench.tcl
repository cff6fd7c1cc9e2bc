# Whole-command benchmark of snapPhoto::put on 2000x2000 photos, beside the
# ways in that Tk itself has: a photo-to-photo copy that replaces the
# target (`$dst copy $src -compositingrule set`, one Tk_PhotoPutBlock of
# Tk's own layout, the least work Tk does to fill a photo) and a binary PPM
# put with the PPM held as bytes and as a string; and, from Python (the
# snapphoto module of this repository, or a plain tkinter call without it),
# beside Pillow's ImageTk.PhotoImage(Image.frombuffer(...)) when Debian's
# python3-pil.imagetk is installed. Prints medians and ratios, all measured
# in this one run. Needs a display:
#
#     xvfb-run -a tclsh8.6 bench/putBench.tcl build/snapPhoto.so ?rounds? ?side?
#
# Times are wall-clock medians over rounds; the cases that are compared run
# in interleaved rounds, so that a change in the machine's load hits them
# alike. The photos are opaque, as video frames are: for pixels of partial
# alpha, Tk's bookkeeping of which pixels are visible dominates every way in
# alike, and takes far longer than the copy of the pixels.

package require Tk
wm withdraw .

if {[llength $argv] < 1} {
    puts stderr "usage: putBench.tcl snapPhoto.so ?rounds? ?side?"
    exit 2
}
lassign $argv snapLibrary rounds side
if {$rounds eq ""} {
    set rounds 9
}
if {$side eq ""} {
    set side 2000
}
set snapLibrary [file normalize $snapLibrary]
load $snapLibrary

# Opaque pixels of varied colours, as a pure byte array of rgb.
proc rgbPixels {side} {
    set pattern ""
    for {set i 0} {$i < 251} {incr i} {
        append pattern [binary format ccc [expr {$i * 7}] [expr {$i * 13}] [expr {$i * 29}]]
    }
    set bytes [expr {$side * $side * 3}]
    # string repeat and string range give a string of characters; binary
    # format makes it bytes again, without a string beside them.
    return [binary format a$bytes [string repeat $pattern [expr {$bytes / 753 + 1}]]]
}

source [file join [file dirname [info script]] benchCommon.tcl]

# The median microseconds per call of each script, run at the global level.
# Each round runs every script once untimed, then times `count` calls of it,
# the scripts one after another.
proc measure {scripts count} {
    set times [lrepeat [llength $scripts] {}]
    for {set r 0} {$r < $::rounds} {incr r} {
        set i 0
        foreach script $scripts {
            uplevel #0 $script
            lset times $i end+1 [lindex [uplevel #0 [list time $script $count]] 0]
            incr i
        }
    }
    return [lmap caseTimes $times {median $caseTimes}]
}

proc ms {us} {
    format %.3f [expr {$us / 1000.0}]
}

proc ratio {a b} {
    format %.2f [expr {double($a) / $b}]
}

puts "snapPhoto::put benchmark: [exec uname -srm],\
      [string trim [lindex [split [exec grep -m1 {model name} /proc/cpuinfo] :] 1]],\
      [exec nproc] cores, load [lindex [exec cat /proc/loadavg] 0]; ${side}x$side, medians of $rounds rounds"

set rgb [rgbPixels $side]
set src [image create photo]
snapPhoto::put $src $side $side $rgb
set rgba [snapPhoto -format rgba $src]
set bgraReverse [snapPhoto -format bgra -reverse $src]
set ppmBytes [binary format a*a* "P6\n$side $side\n255\n" $rgb]
foreach name {copyTarget rgbaTarget rgbTarget bgraTarget ppmTarget} {
    set $name [image create photo]
    snapPhoto::put [set $name] $side $side $rgb
}
foreach {name value} [list rgba $rgba rgb $rgb bgraReverse $bgraReverse ppmBytes $ppmBytes] {
    # A byte array with a string beside it is checked character by
    # character on every put, as a string would be.
    if {![string match "*bytearray*no string representation*" \
            [tcl::unsupported::representation $value]]} {
        error "$name is not a pure byte array"
    }
}

puts "\n== Against Tk's own fill, \$dst copy \$src -compositingrule set (ms)"
lassign [measure [list \
    {$copyTarget copy $src -compositingrule set} \
    {snapPhoto::put -format rgba $rgbaTarget $side $side $rgba} \
    {snapPhoto::put -format rgb $rgbTarget $side $side $rgb} \
    {snapPhoto::put -format bgra -reverse $bgraTarget $side $side $bgraReverse}] 3] \
    copy putRgba putRgb putBgra
puts "Tk copy -compositingrule set: [ms $copy]"
puts "put rgba:          [ms $putRgba] = [ratio $putRgba $copy] x copy (target <= 1.2)"
puts "put rgb:           [ms $putRgb] = [ratio $putRgb $copy] x copy (target <= 1.5)"
puts "put bgra -reverse: [ms $putBgra] = [ratio $putBgra $copy] x copy (target <= 1.5)"

# A PPM held as a string is converted to bytes by the first put that reads
# it, which then keeps the bytes: every timed call gets a string made afresh
# (outside the timing), as a script that builds its data would.
puts "\n== rgb beside Tk's PPM put (ms)"
proc onFreshString {bytes script} {
    set times {}
    for {set r 0} {$r < $::rounds} {incr r} {
        set ::fresh [encoding convertfrom iso8859-1 $bytes]
        lappend times [lindex [uplevel #0 [list time $script 1]] 0]
    }
    unset ::fresh
    return [median $times]
}
lassign [measure [list \
    {snapPhoto::put -format rgb $rgbTarget $side $side $rgb} \
    {$ppmTarget put $ppmBytes -format ppm}] 3] putRgb ppm
set ppmString [onFreshString $ppmBytes {$ppmTarget put $::fresh -format ppm}]
set putString [onFreshString $rgb {snapPhoto::put $rgbTarget $side $side $::fresh}]
puts "put rgb, bytes:               [ms $putRgb]"
puts "Tk put -format ppm, bytes:    [ms $ppm] = [ratio $ppm $putRgb] x put rgb"
puts "Tk put -format ppm, a string: [ms $ppmString] = [ratio $ppmString $putRgb] x put rgb"
puts "put rgb, data as a string:    [ms $putString] = [ratio $putString $putRgb] x put rgb"

# From Python: the command through tkinter's interpreter beside Pillow.
set python [expr {[file executable /usr/bin/python3] ? "/usr/bin/python3" : "python3"}]
set pythonScript {
import statistics, sys, time, tkinter
from PIL import Image, ImageTk
library, side, rounds = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
root = tkinter.Tk()
root.withdraw()
try:
    import snapphoto
    snapphoto.load(root, library=library)
    via = "snapphoto.put"
except ImportError:
    snapphoto = None
    root.tk.call("load", library)
    via = "tkinter's call of snapPhoto::put"
pattern = bytes(b for i in range(251) for b in ((i * 7) & 255, (i * 13) & 255, (i * 29) & 255, 255))
size = side * side * 4
data = (pattern * (size // len(pattern) + 1))[:size]
photo = tkinter.PhotoImage()
keep = []
def put():
    if snapphoto is not None:
        snapphoto.put(photo, data, side, side, "rgba")
    else:
        root.tk.call("snapPhoto::put", "-format", "rgba", photo.name, side, side, data)
def pillow():
    keep.append(ImageTk.PhotoImage(Image.frombuffer("RGBA", (side, side), data, "raw", "RGBA", 0, 1)))
    del keep[:-1]
cases = [put, pillow]
times = [[] for _ in cases]
for _ in range(rounds):
    for case, caseTimes in zip(cases, times):
        case()
        start = time.perf_counter()
        for _ in range(3):
            case()
        caseTimes.append((time.perf_counter() - start) / 3 * 1e6)
print(via + ":", *(statistics.median(t) for t in times))
}
puts "\n== From Python, rgba (ms)"
if {[catch {exec $python -c "import tkinter, PIL.ImageTk" 2>@1}]} {
    puts "skipped: no Pillow ImageTk for $python"
} else {
    # The repository's snapphoto module, where the bench runs from a clone.
    set moduleDir [file join [file dirname [file dirname [file normalize [info script]]]] python]
    set ::env(PYTHONPATH) $moduleDir[expr {[info exists ::env(PYTHONPATH)] ? ":$::env(PYTHONPATH)" : ""}]
    set ::env(PYTHONDONTWRITEBYTECODE) 1
    set output [exec $python -c $pythonScript $snapLibrary $side $rounds]
    set via [string range $output 0 [string first : $output]-1]
    lassign [string range $output [string first : $output]+1 end] pyPut pyPillow
    puts "$via: [ms $pyPut]"
    puts "Pillow ImageTk.PhotoImage(Image.frombuffer(...)): [ms $pyPillow]\
          = [ratio $pyPillow $pyPut] x put (target >= 1.8)"
}
exit 0
