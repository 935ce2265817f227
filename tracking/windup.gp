# Two runs of one scenario, without and with --anti-windup, side by side:
#   gnuplot -e "without='limited.csv'; with='anti-windup.csv'; png='windup.png'" tracking/windup.gp
# The force the controller commands is its assumed mass times the acceleration state a (column 7),
# before the limit; the applied force is column 12. The mass and the limit come from the files'
# scenario lines.
set terminal pngcairo size 1200,800 font ",11"
set output png
set datafile separator ","
set datafile commentschars "#"

option(name) = system(sprintf("sed -n 's/^# [a-z]*:.* --%s \\([^ ]*\\).*/\\1/p' '%s' | head -n 1", name, with))
massText = option("controller-mass")
mass = (massText eq "plant" ? option("m1") : massText) + 0
limitText = option("max-force")
limit = limitText eq "none" ? NaN : limitText + 0
# The catching up is over in the first 15 s: the rest is the same in both.
set xrange [0:15]
set key top center

set multiplot layout 2,1 title sprintf("The force limited to %s N, without and with anti-windup", limitText)
set title "Force: commanded (assumed mass x a, before the limit) and applied"
set ylabel "force (N)"
unset xlabel
plot without using 1:(mass * $7) with lines lw 2 lc rgb "#d62728" title "commanded, without", \
     with using 1:(mass * $7) with lines lw 2 dashtype 2 lc rgb "#1f77b4" title "commanded, with", \
     without using 1:12 with lines lw 1 lc rgb "#ff9896" title "applied, without", \
     with using 1:12 with lines lw 1 lc rgb "#aec7e8" title "applied, with", \
     (limit) with lines dashtype 3 lc rgb "#808080" title "limit", \
     (-limit) with lines dashtype 3 lc rgb "#808080" notitle

set title "Position error: the larger of |X - Xr| and |Y - Yr|"
set xlabel "t (s)"
set ylabel "error (m)"
set logscale y
set format y "10^{%L}"
err(ex, ey) = (abs(ex) > abs(ey) ? abs(ex) : abs(ey))
plot without using 1:(err($10, $11) > 0 ? err($10, $11) : NaN) with lines lw 2 lc rgb "#d62728" title "without", \
     with using 1:(err($10, $11) > 0 ? err($10, $11) : NaN) with lines lw 2 dashtype 2 lc rgb "#1f77b4" title "with"
unset multiplot
