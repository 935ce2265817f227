# Draws the closed-loop example: gnuplot -e "csv='tracking.csv'; png='tracking.png'" tracking.gp
set terminal pngcairo size 1400,600 font ",11"
set output png
set datafile separator ","
set datafile commentschars "#"
set key autotitle columnhead outside bottom center horizontal
set multiplot layout 1,2 title "Wheelset tracking through the decoupling block"

set title "Path in the plane"
set xlabel "X (m)"
set ylabel "Y (m)"
set size ratio -1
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
set bmargin 7
set ylabel "|error| (m)"
set logscale y
set format y "10^{%L}"
set arrow 1 from 15, graph 0 to 15, graph 1 nohead dashtype 2 lc rgb "#808080"
set label 1 "the summary's error: after 15 s" at 15.5, graph 0.95 left textcolor rgb "#606060"
plot csv using 1:(abs($10) > 0 ? abs($10) : NaN) with lines lw 2 title "|X - Xr|", \
     csv using 1:(abs($11) > 0 ? abs($11) : NaN) with lines lw 2 title "|Y - Yr|"
unset multiplot
