% The Octave peer at each tolerance of the work-precision study: tracking_ode45 from 1e-3 to 1e-12,
% the fastest of up to three runs (one when a run takes long), X and Y at the 801 output times.
%   octave-cli work_precision.m OUT_JSON [SECONDS_PER_POINT]
args = argv();
limit = 20;
if numel(args) > 1
  limit = str2double(args{2});
end
out = fopen(args{1}, 'w');
fprintf(out, '{"points": [');
last = 0;
for e = 3:12
  tol = 10^-e;
  if e > 3
    fprintf(out, ',');
  end
  if last * 2.5 > limit
    fprintf(out, '{"tolerance": %.3g, "left_out": "a run would take more than %g s"}', tol, limit);
    continue;
  end
  runs = 3;
  if last * 2.5 > limit / 3
    runs = 1;
  end
  [t, z, seconds] = tracking_ode45(runs, tol);
  last = min(seconds);
  xy = reshape(z(:, 2:3)', 1, []);
  fprintf(out, '{"tolerance": %.3g, "seconds": %.6g, "xy": [%s]}', tol, last, ...
          strjoin(arrayfun(@(v) sprintf('%.17g', v), xy, 'UniformOutput', false), ','));
  fprintf(stderr, 'octave ode45 1e-%d: %.3g s\n', e, last);
end
fprintf(out, ']}\n');
fclose(out);
