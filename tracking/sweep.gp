# Draws a sweep's map: gnuplot -e "csv='sweep.csv'; png='sweep.png'" sweep.gp
# The axes, their names and units and the grid's size come from the file's header; the same script
# draws a grid of one axis (the figures along it) and of two (a map).
set terminal pngcairo size 900,700 font ",11"
set output png
set datafile separator ","
set datafile commentschars "#"

header(pattern) = system(sprintf("sed -n '%s' '%s' | head -n 1", pattern, csv))
first = header("s/^# axis 1: \\([^,]*\\),.*/\\1/p")
second = header("s/^# axis 2: \\([^,]*\\),.*/\\1/p")
firstCount = header("s/^# grid: [^,]* in \\([0-9]*\\) point.*/\\1/p") + 0
secondCount = second eq "" ? 1 : header("s/^# grid: .* in \\([0-9]*\\) point.*/\\1/p") + 0
window = header("s/^# judged:.* --window \\([^ ]*\\).*/\\1/p")
threshold = header("s/^# judged:.* --threshold \\([^ ]*\\).*/\\1/p")
# Markers shrink as the grid grows, so that a fine grid stays readable: one marker a cell at most.
cells = firstCount > secondCount ? firstCount : secondCount
ps = cells > 25 ? 1.6 * 25.0 / cells : 1.6

set key below horizontal maxrows 2 spacing 1.3
set bmargin 10
set xrange [*:*] noextend
set yrange [*:*] noextend
set xlabel first
note = sprintf("no marker: tracks (largest error after %s s below %s m)", window, threshold)

if (second eq "") {
    # One axis: the position error where each run ended against the threshold, a marker on each
    # run that did not track.
    set title sprintf("Where the controller works: the closed loop along %s", first)
    set ylabel "position error where the run ended (m)"
    set logscale y
    set format y "10^{%L}"
    plot csv using 1:5 with linespoints pt 7 ps 0.5 lw 2 lc rgb "#08306b" title note, \
         (threshold + 0) with lines dashtype 2 lc rgb "#808080" title "threshold", \
         csv using 1:(strcol(2) eq "singular" ? $5 : NaN) with points pt 2 ps ps lw 2 lc rgb "#d62728" title "singular (speed 0 or not finite)", \
         csv using 1:(strcol(2) eq "stalled" ? $5 : NaN) with points pt 6 ps ps lw 2 lc rgb "#ff7f0e" title "stalled", \
         csv using 1:(strcol(2) eq "not converged" ? $5 : NaN) with points pt 4 ps ps lw 2 lc rgb "#000000" title "not converged"
} else {
    # Two axes: the shading is the smallest speed of each run; a marker shows each run that did not
    # track.
    set title sprintf("Where the controller works: the closed loop over %s and %s", first, second)
    set ylabel second
    set cblabel "smallest |v| on the way (m/s)"
    set palette defined (0 "#f7f7f7", 1 "#6baed6", 2 "#08306b")
    plot csv using 1:2:5 with image title note, \
         csv using 1:(strcol(3) eq "singular" ? $2 : NaN) with points pt 2 ps ps lw 2 lc rgb "#d62728" title "singular (speed 0 or not finite)", \
         csv using 1:(strcol(3) eq "stalled" ? $2 : NaN) with points pt 6 ps ps lw 2 lc rgb "#ff7f0e" title "stalled", \
         csv using 1:(strcol(3) eq "not converged" ? $2 : NaN) with points pt 4 ps ps lw 2 lc rgb "#000000" title "not converged"
}
