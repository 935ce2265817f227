#!/bin/sh
# The lag study of docs/guide.md: the circle loop with the example lag (examples/blocks/lag) of the
# same tau on both actuator paths, tau from 0 to 0.5 s. Writes lag_effort.csv (per tau: the largest
# |force| and |torque| applied, the largest position error after 30 s, how the run ended) and draws
# it into lag_effort.png. Usage: tracking/lag_study.sh TRACKING LAG_FILE [OUT_DIR]
set -eu
tool=$1 lag=$2 out=${3:-.}
here=$(dirname "$0")
table="$out/lag_effort.csv"
echo "tau,max_force,max_torque,max_error_after_30s,ended" > "$table.part"
for i in $(seq 0 20); do
    tau=$(awk -v i="$i" 'BEGIN { printf "%.3g", i * 0.025 }')
    run="$out/lag_run.csv"
    if "$tool" --reference circle --force-block "$lag" --force-block-param "$tau" \
        --torque-block "$lag" --torque-block-param "$tau" --csv "$run" > /dev/null 2>&1; then ended=end; else ended=failed; fi
    # Columns 10, 11: the position errors; 12, 13: the force and torque applied.
    awk -F, -v tau="$tau" -v ended="$ended" '
        /^#/ || /^t,/ { next }
        { f = $12 < 0 ? -$12 : $12; q = $13 < 0 ? -$13 : $13; if (f > F) F = f; if (q > Q) Q = q
          if ($1 > 30) { ex = $10 < 0 ? -$10 : $10; ey = $11 < 0 ? -$11 : $11; e = ex > ey ? ex : ey; if (e > E) E = e; seen = 1 } }
        END { printf "%s,%.6g,%.6g,%s,%s\n", tau, F, Q, seen ? sprintf("%.3e", E) : "nan", ended }' "$run" >> "$table.part"
done
rm -f "$out/lag_run.csv"
mv "$table.part" "$table"
gnuplot -e "csv='$table'; png='$out/lag_effort.png'" "$here/lag_effort.gp"
