# What the Tcl benchmarks share: their photos and their medians. Sourced by
# the benchmark scripts beside it.

# A photo of width x height opaque pixels of varied colours, in Tk's packed
# storage.
proc makePhoto {width height} {
    set pattern ""
    for {set i 0} {$i < 251} {incr i} {
        append pattern [binary format ccc [expr {$i * 7}] [expr {$i * 13}] [expr {$i * 29}]]
    }
    set bytes [expr {$width * $height * 3}]
    set data [string range [string repeat $pattern [expr {$bytes / 753 + 1}]] 0 $bytes-1]
    set photo [image create photo -width $width -height $height]
    $photo put "P6\n$width $height\n255\n$data" -format ppm
    return $photo
}

proc median {values} {
    set sorted [lsort -real $values]
    return [lindex $sorted [expr {[llength $sorted] / 2}]]
}
