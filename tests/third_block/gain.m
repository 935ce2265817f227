% GAIN  A test block: one state that follows its input, and the input cubed (a level-1 MEX S-function).
%
%   sizes = gain(t, x, u, 0, X0, K)   the block's sizes vector
%
% Input u(1); state x, with x' = K (u - x); outputs x and u^3 (direct feedthrough).
% Parameters:  X0  1-by-1 initial state
%              K   1-by-1 rate
%
% S-function name "Gain". In Octave: b = block_open('gain', X0, K), then block_outputs and
% block_derivatives (help block_open).
