% WHEELSET  The Wheelset block: a planar vehicle driven by a force and a torque (a level-1 MEX S-function).
%
%   sizes = wheelset(t, x, u, 0)                the block's sizes vector (40 rows; 38 on a 32-bit host)
%   sizes = wheelset(t, x, u, 0, X0, Jzz, m1)   the same, with the block's parameters
%
% The simulation engine calls the block on its own fast path; at the command line only the sizes
% request above is served. It checks the argument counts and that FLAG is the number 0; t, u and
% the parameters' values are not read, and wrong parameter shapes are reported only to an engine
% (at the command line the message goes into a temporary structure that is thrown away).
%
% Inputs:      u(1) force along the heading (N), u(2) yaw torque (N m)
% States and outputs (no direct feedthrough):
%              heading (rad), X (m), Y (m), forward speed (m/s), yaw rate (rad/s)
% Parameters:  X0   5-by-1 initial state, in the order above
%              Jzz  1-by-1 yaw moment of inertia (kg m^2)
%              m1   1-by-1 mass (kg)
%              each a real, full double array: not sparse, complex, single, integer, logical, text,
%              a cell or a struct
% Equations:   heading' = yaw rate, X' = cos(heading) speed, Y' = sin(heading) speed,
%              speed' = force / m1, yaw rate' = torque / Jzz
%
% S-function name "Wheelset" (an engine's structure must carry it as modelName). See
% blocks/wheelset/README.md in the project for the whole page.
