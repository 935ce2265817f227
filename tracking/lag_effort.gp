# Draws the lag study (tracking/lag_study.sh): gnuplot -e "csv='lag_effort.csv'; png='lag_effort.png'" lag_effort.gp
set terminal pngcairo size 900,700 font ",11"
set output png
set datafile separator ","
set key autotitle columnhead top left
set multiplot layout 2,1 title "The circle loop with a first-order lag of tau on both actuator paths"
set xrange [0:0.5]
set ylabel "largest |force| (N), |torque| (N m)"
set logscale y
set format y "10^{%L}"
plot csv using 1:2 with linespoints pt 7 lw 2 lc rgb "#08306b" title "force", \
     csv using 1:3 with linespoints pt 5 lw 2 lc rgb "#d62728" title "torque", \
     csv using 1:(strcol(5) eq "failed" ? $3 : NaN) with points pt 6 ps 2 lw 2 lc rgb "#000000" title "the run failed (stalled)"
set xlabel "tau (s)"
set ylabel "largest position error after 30 s (m)"
plot csv using 1:4 with linespoints pt 7 lw 2 lc rgb "#08306b" title "error", \
     1e-6 with lines dashtype 2 lc rgb "#808080" title "threshold 1e-6 m"
unset multiplot
