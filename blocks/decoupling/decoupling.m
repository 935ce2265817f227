% DECOUPLING  Feedback linearisation of the Wheelset vehicle (a level-1 MEX S-function).
%
%   sizes = decoupling(t, x, u, 0)       the block's sizes vector (40 rows; 38 on a 32-bit host)
%   sizes = decoupling(t, x, u, 0, X0)   the same, with its one parameter
%
% The simulation engine calls the block on its own fast path; at the command line only the sizes
% request above is served. It checks the argument counts and that FLAG is the number 0; t, u and
% the parameter's value are not read, and a wrong X0 is reported only to an engine.
%
% Inputs (direct feedthrough on all eight):
%   u(1), u(2)  wanted third derivatives of X and Y (m/s^3)
%   u(3) to u(7) the Wheelset block's outputs: heading (rad), X (m), Y (m), speed v (m/s),
%               yaw rate w (rad/s)
%   u(8)        acceleration a (m/s^2), from an integrator of y(1)
% Outputs, with c = cos(heading), s = sin(heading):
%   y(1) da/dt = w^2 v + c u(1) + s u(2)            (m/s^3)
%   y(2) dw/dt = (c u(2) - s u(1) - 2 w a) / v      (rad/s^2; infinite at v = 0)
%   y(3) X, y(4) c v, y(5) c a - s v w              (m, m/s, m/s^2)
%   y(6) Y, y(7) s v, y(8) c v w + s a              (m, m/s, m/s^2)
% Parameter:   X0   must be 0-by-0 (the block has no states), a real, full double array: []
%
% S-function name "decoupling". The Wheelset block takes force m1 a and torque Jzz y(2). See
% blocks/decoupling/README.md in the project for the wiring and the algebraic loop.
