% The example's closed loop wired in Octave from the block files (tracking_blocks, ode45 at 1e-10)
% against the engine's Dormand-Prince run of the same model at the same tolerances, at the output
% times: every state within 1e-9 (ten times the tolerance).
%   octave-cli tests/octave/test_tracking.m OCTAVE_DIR ENGINE_CSV
% ENGINE_CSV: `tracking --method dopri5 --csv` (t, theta, X, Y, v, omega, a, ...).
%
% Both are Dormand-Prince 5(4) pairs; their step controls differ, so each has a global error of
% its own, and the two differ by at most the sum. Each error stays below the tolerance here (the
% loop's poles at -2 damp what a step leaves): against runs at 1e-13, which agree with each other
% within 2.1e-12, ode45's largest error is 1.8e-11 and the engine's 7.1e-11 (the yaw rate and the
% acceleration); measured apart, 6.1e-11. 1e-9 keeps a factor of ten on both, and a fault in the
% wiring (a gain, a port, the loop's break) moves the path by far more.
args = argv();
addpath(make_absolute_filename(args{1}));
engine = tracking_csv(args{2});
[t, z] = tracking_blocks();
assert(t, engine(:, 1));
difference = max(abs(z - engine(:, 2:7)));
printf('tracking in Octave (ode45, 1e-10) against the engine (dopri5, 1e-10): %d rows, largest difference %.3g\n', ...
       numel(t), max(difference));
names = {'theta', 'X', 'Y', 'v', 'omega', 'a'};
for k = find(difference > 1e-9)
  error('%s differs from the engine by %.3g, more than 1e-9', names{k}, difference(k));
end
