function [t, z, seconds] = tracking_ode45(runs, tolerance)
% TRACKING_ODE45  The closed-loop example as a user without the simulator writes it: the vehicle and
% the decoupling law as one Octave function, integrated by ode45 with the example's tolerances
% (TOLERANCE, relative and absolute, 1e-10 when not given). Returns the trajectory at the example's
% output times and the wall time of each of RUNS runs.
  if nargin < 2
    tolerance = 1e-10;
  end
  Jzz = 2500; m1 = 1500;
  options = odeset('RelTol', tolerance, 'AbsTol', tolerance);
  times = 0:0.05:40;
  z0 = [pi/4; 0; -1; 2.5; 0; 0];
  seconds = zeros(runs, 1);
  for k = 1:runs
    start = tic();
    [t, z] = ode45(@(t, z) closed_loop(t, z, Jzz, m1), times, z0, options);
    seconds(k) = toc(start);
  end
end

function dz = closed_loop(t, z, Jzz, m1)
  theta = z(1); v = z(4); w = z(5); a = z(6);
  c = cos(theta); s = sin(theta);
  % Position and its derivatives (the decoupling block's y(3:8)).
  X = z(2); dX = c * v; ddX = c * a - s * v * w;
  Y = z(3); dY = s * v; ddY = c * v * w + s * a;
  % Reference and the commanded jerks (error poles at -2).
  Xr = [10 * sin(0.2 * t), 2 * cos(0.2 * t), -0.4 * sin(0.2 * t), -0.08 * cos(0.2 * t)];
  Yr = [5 * sin(0.4 * t), 2 * cos(0.4 * t), -0.8 * sin(0.4 * t), -0.32 * cos(0.4 * t)];
  jx = Xr(4) + 6 * (Xr(3) - ddX) + 12 * (Xr(2) - dX) + 8 * (Xr(1) - X);
  jy = Yr(4) + 6 * (Yr(3) - ddY) + 12 * (Yr(2) - dY) + 8 * (Yr(1) - Y);
  % The decoupling law and the vehicle (force m1 a, torque Jzz dw).
  da = w^2 * v + c * jx + s * jy;
  dw = (c * jy - s * jx - 2 * w * a) / v;
  dz = [w; c * v; s * v; (1 / m1) * (m1 * a); (1 / Jzz) * (Jzz * dw); da];
end
