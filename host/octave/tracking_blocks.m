function [t, z] = tracking_blocks(tolerance, times)
% TRACKING_BLOCKS  The project's example, wired from the block files and integrated by ode45.
%
%   [t, z] = tracking_blocks                   rows every 0.05 s from 0 to 40 s, tolerances 1e-10
%   [t, z] = tracking_blocks(TOLERANCE, TIMES) relative and absolute tolerance, output times
%
% z holds, a row for each time in t: heading, X, Y, speed, yaw rate (the Wheelset block's states)
% and the acceleration a (the integrator's). The vehicle follows Xr = 10 sin(0.2 t),
% Yr = 5 sin(0.4 t). The wiring is closed_loop below, written to be changed: the Wheelset outputs
% go to decoupling inputs 3 to 7, an integrator of decoupling output 1 gives a (decoupling input 8
% and, times m1, the force), decoupling output 2 times Jzz is the torque, and the controller turns
% the reference and decoupling outputs 3 to 8 into the jerks of decoupling inputs 1 and 2.
  if nargin < 1
    tolerance = 1e-10;
  end
  if nargin < 2
    times = 0:0.05:40;
  end
  Jzz = 2500; m1 = 1500;
  wheelset = block_open('wheelset', [pi/4; 0; -1; 2.5; 0], Jzz, m1);
  decoupling = block_open('decoupling', []);
  closeBoth = onCleanup(@() cellfun(@block_close, {wheelset, decoupling}));
  options = odeset('RelTol', tolerance, 'AbsTol', tolerance);
  rates = @(t, z) closed_loop(t, z, wheelset, decoupling, Jzz, m1);
  [t, z] = ode45(rates, times, [block_initial(wheelset); 0], options);
end

function dz = closed_loop(t, z, wheelset, decoupling, Jzz, m1)
  x = z(1:5);
  a = z(6);
  % No direct feedthrough: the Wheelset block's outputs do not read its inputs.
  pose = block_outputs(wheelset, t, x, [0; 0]);
  % The algebraic loop through the controller, broken exactly: X, X', X'', Y, Y', Y'' (outputs 3
  % to 8) do not depend on the jerks, so zero jerks give them, and the controller's jerks then give
  % da/dt and dw/dt.
  y = block_outputs(decoupling, t, [], [0; 0; pose; a]);
  jerks = [commanded_jerk(reference(t, 10, 0.2), y(3:5)); commanded_jerk(reference(t, 5, 0.4), y(6:8))];
  y = block_outputs(decoupling, t, [], [jerks; pose; a]);
  dz = [block_derivatives(wheelset, t, x, [m1 * a; Jzz * y(2)]); y(1)];
end

function r = reference(t, amplitude, w)
% amplitude sin(w t) and its first three derivatives.
  r = [amplitude * sin(w * t), amplitude * w * cos(w * t), -amplitude * w * w * sin(w * t), ...
       -amplitude * w * w * w * cos(w * t)];
end

function j = commanded_jerk(r, p)
% The controller: the reference's jerk plus the errors of position and its derivatives, three
% poles at -2.
  j = r(4) + 6 * (r(3) - p(3)) + 12 * (r(2) - p(2)) + 8 * (r(1) - p(1));
end
