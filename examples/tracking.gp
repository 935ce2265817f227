# Draws the closed-loop example: gnuplot -e "csv='tracking.csv'; png='tracking.png'" tracking.gp
set terminal pngcairo size 1400,560 font ",11"
set output png
set datafile separator ","
set key autotitle columnhead below
set multiplot layout 1,2 title "Wheelset tracking through the decoupling block"

set title "Path in the plane"
set xlabel "X (m)"
set ylabel "Y (m)"
set size ratio -1
plot csv using 8:9 with lines lw 6 lc rgb "#c0c0c0" title "reference", \
     csv using 3:4 with lines lw 2 lc rgb "#1f77b4" title "vehicle"

set size noratio
set title "Position error"
set xlabel "t (s)"
set ylabel "|error| (m)"
set logscale y
set format y "10^{%L}"
plot csv using 1:(abs($10) > 0 ? abs($10) : NaN) with lines lw 2 title "|X - Xr|", \
     csv using 1:(abs($11) > 0 ? abs($11) : NaN) with lines lw 2 title "|Y - Yr|"
unset multiplot
