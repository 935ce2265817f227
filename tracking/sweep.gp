# Draws a sweep's picture: gnuplot -e "csv='sweep.csv'; png='sweep.png'" sweep.gp
# and, for a map, the figure its colour shows: -e "...; figure='peak_force_N'" (a column's name, as
# the file's header gives them; judged_error_m by default).
# The axes, their names and units, the grid's size and the columns come from the file's header; the
# same script draws a grid of one axis (the judged error along it against the threshold) and of two
# (a map of the figure), each run's class marked where it does not track.
if (!exists("figure")) figure = "judged_error_m"
set terminal pngcairo size 900,700 font ",11"
set output png
set datafile separator ","
set datafile commentschars "#"
set datafile missing "nan"

header(pattern) = system(sprintf("sed -n '%s' '%s' | head -n 1", pattern, csv))
first = header("s/^# axis 1: \\([^,]*\\),.*/\\1/p")
second = header("s/^# axis 2: \\([^,]*\\),.*/\\1/p")
firstCount = header("s/^# grid: [^,]* in \\([0-9]*\\) point.*/\\1/p") + 0
secondCount = second eq "" ? 1 : header("s/^# grid: .* in \\([0-9]*\\) point.*/\\1/p") + 0
window = header("s/^# judged:.* --window \\([^ ]*\\).*/\\1/p")
# (as a number by eval: gnuplot reads "1e-06" + 0 as an error)
eval("threshold = " . header("s/^# judged:.* --threshold \\([^ ]*\\).*/\\1/p") . " + 0.0")
# The columns by name, from the line of names.
columns = system(sprintf("sed -n '/^[^#]/{s/,/ /g;p;q}' '%s'", csv))
columnOf(name) = sum [i = 1:words(columns)] (word(columns, i) eq name ? i : 0)
axes = second eq "" ? 1 : 2
classColumn = axes + 1
judged = columnOf("judged_error_m")
shown = columnOf(figure)
if (shown == 0) { print sprintf("sweep.gp: %s has no column %s; its columns: %s", csv, figure, columns); exit status 1 }
# A figure's unit from its name's end, for the scale's label.
unit(name) = name[strlen(name) - 3:] eq "_N_m" ? "N m" : name[strlen(name) - 5:] eq "_per_s" ? "m/s" : \
             name[strlen(name) - 1:] eq "_m" ? "m" : name[strlen(name) - 1:] eq "_N" ? "N" : \
             name[strlen(name) - 1:] eq "_s" ? "s" : ""
# Markers shrink as the grid grows, so that a fine grid stays readable: one marker a cell at most,
# and never so small that a class is lost.
cells = firstCount > secondCount ? firstCount : secondCount
ps = cells > 25 ? 1.6 * 25.0 / cells : 1.6
ps = ps < 0.35 ? 0.35 : ps

set key below horizontal maxrows 2 spacing 1.3
set bmargin 9
set xrange [*:*] noextend
set xlabel first
is(class) = strcol(classColumn) eq class

if (axes == 1) {
    # One axis: the judged error (the largest position error in the window, the figure the class is
    # taken from) against the threshold; a run with no judged error (stopped before the window) is
    # marked on the threshold line.
    set title sprintf("Where the controller works: the judged error along %s", first)
    set ylabel sprintf("largest position error after %s s (m)", window)
    set logscale y
    set format y "10^{%L}"
    stats csv using judged nooutput
    low = STATS_records > 0 && STATS_min > 0 && STATS_min < threshold ? STATS_min : threshold
    high = STATS_records > 0 && STATS_max > threshold ? STATS_max : threshold
    set yrange [low / 3 : high * 3]
    onLine(v) = valid(judged) ? column(judged) : threshold
    plot csv using 1:judged with lines lw 1.5 lc rgb "#9ecae1" notitle, \
         threshold with lines dashtype 2 lw 2 lc rgb "#606060" title sprintf("threshold %g m", threshold), \
         csv using 1:(is("tracks") ? column(judged) : NaN) with points pt 7 ps ps lc rgb "#2ca02c" title "tracks", \
         csv using 1:(is("does not track") ? column(judged) : NaN) with points pt 5 ps ps lc rgb "#000000" title "does not track", \
         csv using 1:(is("singular") ? onLine(0) : NaN) with points pt 2 ps ps * 1.3 lw 2 lc rgb "#d62728" title "singular (speed 0 or not finite)", \
         csv using 1:(is("stalled") ? onLine(0) : NaN) with points pt 6 ps ps * 1.3 lw 2 lc rgb "#ff7f0e" title "stalled"
} else {
    # Two axes: the colour is the figure named (on a log scale where it can be), its
    # scale never empty; a run without a value (NaN: singular before the window) takes the scale's
    # top, under its class's marker.
    set title sprintf("Where the controller works: %s over %s and %s", figure, first, second) noenhanced
    set ylabel second
    set yrange [*:*] noextend
    stats csv using shown nooutput
    low = STATS_records > 0 ? STATS_min : 0
    high = STATS_records > 0 ? STATS_max : 1
    # A log scale where the figure is positive and spans a decade or more; else a linear one.
    if (low > 0 && high >= 10 * low) { set logscale cb; set format cb "10^{%L}" } else { set format cb "%.4g" }
    if (low == high) { low = low > 0 ? low / 2 : low - 1; high = high > 0 ? high * 2 : high + 1 }
    set cbrange [low:high]
    set cblabel sprintf("%s%s", figure, unit(figure) eq "" ? "" : " (" . unit(figure) . ")") noenhanced
    # Dark to light through blue, green and yellow, so that neighbouring decades differ.
    set palette defined (0 "#2d0a4e", 1 "#31688e", 2 "#35b779", 3 "#fde725")
    plot csv using 1:2:(valid(shown) ? column(shown) : high) with image notitle, \
         csv using 1:(is("does not track") ? $2 : NaN) with points pt 7 ps ps * 0.35 lc rgb "#000000" title "does not track", \
         csv using 1:(is("singular") ? $2 : NaN) with points pt 2 ps ps lw 2 lc rgb "#d62728" title "singular (speed 0 or not finite)", \
         csv using 1:(is("stalled") ? $2 : NaN) with points pt 6 ps ps lw 2 lc rgb "#ff7f0e" title "stalled", \
         NaN with points pt 0 lc rgb "#ffffff" title "no marker: tracks"
}
