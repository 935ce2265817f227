# Draws the sweep's map: gnuplot -e "csv='sweep.csv'; png='sweep.png'" sweep.gp
set terminal pngcairo size 900,700 font ",11"
set output png
set datafile separator ","
set title "Where the controller works: the closed loop from each initial heading and speed"
set xlabel "initial heading θ0 (rad)"
set ylabel "initial speed v0 (m/s)"
set cblabel "smallest |v| on the way (m/s)"
set palette defined (0 "#f7f7f7", 1 "#6baed6", 2 "#08306b")
set key below horizontal maxrows 2 spacing 1.3
set bmargin 8
set xrange [*:*] noextend
set yrange [*:*] noextend
# The shading is the smallest speed of each run; a marker shows every run that did not track.
plot csv using 1:2:5 with image notitle, \
     csv using 1:(strcol(3) eq "singular" ? $2 : NaN) with points pt 2 ps 1.6 lw 2 lc rgb "#d62728" title "singular (speed 0 or not finite)", \
     csv using 1:(strcol(3) eq "stalled" ? $2 : NaN) with points pt 6 ps 1.6 lw 2 lc rgb "#ff7f0e" title "stalled", \
     csv using 1:(strcol(3) eq "not converged" ? $2 : NaN) with points pt 4 ps 1.6 lw 2 lc rgb "#000000" title "not converged", \
     csv using 1:(strcol(3) eq "tracks" ? $2 : NaN) with points pt 7 ps 0.4 lc rgb "#2ca02c" title "tracks"
