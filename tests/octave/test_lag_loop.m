% The closed loop with the example lag on both actuator paths, wired in Octave from the block files
% (ode45 at 1e-10) against the engine's Dormand-Prince run of the same loop (--force-block and
% --torque-block) at the same tolerances, at the output times: every state, the lags' included,
% within 1e-9 m (or its unit), as for the loop without them (test_tracking.m says why that bound).
%   octave-cli tests/octave/test_lag_loop.m OCTAVE_DIR ENGINE_CSV TAU
% ENGINE_CSV: `tracking --method dopri5 --force-block lag --force-block-param TAU --torque-block
% lag --torque-block-param TAU --csv` (t, theta, X, Y, v, omega, a, ..., force_block_x1,
% torque_block_x1 last).
args = argv();
addpath(make_absolute_filename(args{1}));
addpath(make_absolute_filename(fullfile(args{1}, 'examples')));
engine = tracking_csv(args{2});
tau = str2double(args{3});
Jzz = 2500; m1 = 1500;
wheelset = block_open('wheelset', [pi/4; 0; -1; 2.5; 0], Jzz, m1);
decoupling = block_open('decoupling', []);
forceLag = block_open('lag', tau);
torqueLag = block_open('lag', tau);
closeAll = onCleanup(@() cellfun(@block_close, {wheelset, decoupling, forceLag, torqueLag}));

function j = commanded_jerk(r, p)
  j = r(4) + 6 * (r(3) - p(3)) + 12 * (r(2) - p(2)) + 8 * (r(1) - p(1));
end
function r = reference(t, amplitude, w)
  r = [amplitude * sin(w * t), amplitude * w * cos(w * t), -amplitude * w * w * sin(w * t), ...
       -amplitude * w * w * w * cos(w * t)];
end
% The loop of tracking_blocks.m with a lag between each command and the Wheelset block's input:
% the lags' states after the loop's own, the force's first, as the engine lays them out.
function dz = lagged_loop(t, z, wheelset, decoupling, forceLag, torqueLag, Jzz, m1)
  x = z(1:5);
  a = z(6);
  pose = block_outputs(wheelset, t, x, [0; 0]);
  y = block_outputs(decoupling, t, [], [0; 0; pose; a]);
  jerks = [commanded_jerk(reference(t, 10, 0.2), y(3:5)); commanded_jerk(reference(t, 5, 0.4), y(6:8))];
  y = block_outputs(decoupling, t, [], [jerks; pose; a]);
  commands = [m1 * a; Jzz * y(2)];
  applied = [block_outputs(forceLag, t, z(7), commands(1)); block_outputs(torqueLag, t, z(8), commands(2))];
  dz = [block_derivatives(wheelset, t, x, applied); y(1);
        block_derivatives(forceLag, t, z(7), commands(1)); block_derivatives(torqueLag, t, z(8), commands(2))];
end

options = odeset('RelTol', 1e-10, 'AbsTol', 1e-10);
rates = @(t, z) lagged_loop(t, z, wheelset, decoupling, forceLag, torqueLag, Jzz, m1);
[t, z] = ode45(rates, 0:0.05:40, [block_initial(wheelset); 0; block_initial(forceLag); block_initial(torqueLag)], options);
assert(t, engine(:, 1));
ours = [engine(:, 2:7), engine(:, end - 1:end)];
difference = max(abs(z - ours));
printf('the lag loop (tau %g) in Octave (ode45, 1e-10) against the engine (dopri5, 1e-10): %d rows, largest difference %.3g\n', ...
       tau, numel(t), max(difference));
names = {'theta', 'X', 'Y', 'v', 'omega', 'a', 'force lag', 'torque lag'};
% The lags' states are forces and torques of some 1e3: held to the same relative bound.
bound = [1e-9 * ones(1, 6), 1e-9 * max(1, max(abs(ours(:, 7:8))))];
printf("  %s %.3g (bound %.3g)\n", [names; num2cell(difference); num2cell(bound)]{:});
for k = find(difference > bound)
  error('%s differs from the engine by %.3g, more than %.3g', names{k}, difference(k), bound(k));
end
