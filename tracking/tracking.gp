# Draws a single run: gnuplot -e "csv='tracking.csv'; png='tracking.png'" tracking.gp
# The window and the limits come from the scenario's lines at the head of the file.
set terminal pngcairo size 1400,1000 font ",11"
set output png
set datafile separator ","
set datafile commentschars "#"
set key autotitle columnhead outside bottom center horizontal

# An option's value as the file's scenario lines give it ("none" for a limit not set).
option(name) = system(sprintf("sed -n 's/^# [a-z]*:.* --%s \\([^ ]*\\).*/\\1/p' '%s' | head -n 1", name, csv))
window = option("window")
maxForce = option("max-force")
maxTorque = option("max-torque")
reference = option("reference")

set multiplot layout 2,2 title sprintf("Wheelset tracking through the decoupling block: reference %s", reference)

set title "Path in the plane"
set xlabel "X (m)"
set ylabel "Y (m)"
# The plane at its true proportions, but for a path much longer than it is wide (a lane change).
stats csv using 3:4 nooutput
if (STATS_max_x - STATS_min_x < 8 * (STATS_max_y - STATS_min_y)) { set size ratio -1 }
# The start (row 0) and arrows along the path every 2 s (40 rows at the default step) show where
# the vehicle sets off and which way it goes.
plot csv using 8:9 with lines lw 6 lc rgb "#c0c0c0" title "reference", \
     csv using 3:4 with lines lw 2 lc rgb "#1f77b4" title "vehicle", \
     csv every 40::20 using 3:4:(0.8 * cos($2)):(0.8 * sin($2)) \
         with vectors head filled size 0.35,25 lc rgb "#1f77b4" notitle, \
     csv every ::0::0 using 3:4 with points pt 7 ps 2 lc rgb "#d62728" title "start"

set size noratio
set title "Position error"
set xlabel "t (s)"
set ylabel "|error| (m)"
set logscale y
set format y "10^{%L}"
set arrow 1 from window, graph 0 to window, graph 1 nohead dashtype 2 lc rgb "#808080"
set label 1 sprintf("the summary's error: after %s s", window) at window, graph 0.95 offset -0.5,0 right textcolor rgb "#606060"
# The position error the figures take is the distance to the reference point; its parts beside it.
plot csv using 1:(abs($10) > 0 ? abs($10) : NaN) with lines lw 1 title "|X - Xr|", \
     csv using 1:(abs($11) > 0 ? abs($11) : NaN) with lines lw 1 title "|Y - Yr|", \
     csv using 1:($10 * $10 + $11 * $11 > 0 ? sqrt($10 * $10 + $11 * $11) : NaN) with lines lw 2 lc rgb "#000000" title "distance"
unset arrow 1
unset label 1
unset logscale y
set format y "% h"

set title "Speed"
set ylabel "v (m/s)"
plot csv using 1:5 with lines lw 2 lc rgb "#1f77b4" notitle

# The effort: force on the left axis, torque on the right, each limit dashed in its colour; the
# controller's command thin beside what is applied, where a limit holds it back.
set title "Actuator effort"
set ylabel "force (N)"
set y2label "torque (N m)"
set ytics nomirror
set y2tics
limit(v) = v eq "none" ? NaN : v + 0
# A limit bounds what is applied: the frame takes the command as far as three times the limit, so
# that the limit is drawn inside and what is applied stays readable.
if (maxForce ne "none") { L = limit(maxForce); set yrange [-3 * L < * : * < 3 * L] }
if (maxTorque ne "none") { L = limit(maxTorque); set y2range [-3 * L < * : * < 3 * L] }
plot csv using 1:12 with lines lw 2 lc rgb "#2ca02c" title "force", \
     csv using 1:13 axes x1y2 with lines lw 2 lc rgb "#9467bd" title "torque", \
     csv using 1:($14 != $12 ? $14 : NaN) with lines lw 1 lc rgb "#98df8a" title (maxForce eq "none" ? "" : "force commanded"), \
     csv using 1:($15 != $13 ? $15 : NaN) axes x1y2 with lines lw 1 lc rgb "#c5b0d5" title (maxTorque eq "none" ? "" : "torque commanded"), \
     (limit(maxForce)) with lines dashtype 2 lc rgb "#2ca02c" title (maxForce eq "none" ? "" : sprintf("force limit %s N", maxForce)), \
     (-limit(maxForce)) with lines dashtype 2 lc rgb "#2ca02c" notitle, \
     (limit(maxTorque)) axes x1y2 with lines dashtype 2 lc rgb "#9467bd" title (maxTorque eq "none" ? "" : sprintf("torque limit %s N m", maxTorque)), \
     (-limit(maxTorque)) axes x1y2 with lines dashtype 2 lc rgb "#9467bd" notitle
unset multiplot
